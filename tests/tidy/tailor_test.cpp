/*
 * Covers the suggestion of vocabulary for a user's work, first piece by piece and then as a whole
 * through suggest_vocabulary. Lookups of homepages and encyclopedia pages become a reference text,
 * which goes into a chat request; the reply's lines are then filtered into named groups of words.
 * WebStandIn and ChatStandIn play the servers on the loopback address and record what they were
 * asked, so tests can check requests as well as results. Tests whose code logs use the TailorLog
 * fixture.
 */
#include "tidy/tailor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "core/json.h"
#include "core/tasks.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace tovik::tidy {
namespace {

// A tiny dictionary in place of a real one: a suggestion made up of ordinary words is not worth
// adding. std::less<> lets the set be searched with a string_view without building a string first.
bool known_word(std::string_view word) {
    static const std::set<std::string, std::less<>> kKnown{"heart",    "failure", "payment", "gateway", "reasoning",
                                                           "contract", "the",     "big",     "cloud"};
    return kKnown.contains(word);
}

WebAccess loopback(const test::LoopbackServer& server) { return WebAccess{server.url(""), false}; }

TEST(Tailor, LooksLikeUrl) {
    // A dot inside a single word is enough, with or without http or https in front. Any space or
    // another scheme rules it out, while letters outside ASCII are allowed.
    const struct {
        const char* name;
        bool url;
    } cases[] = {
        {"acme.com", true},   {"https://acme.com/about", true}, {"http://a-b.c_d.io", true}, {"Acme", false},
        {"acme .com", false}, {"acme.com extra", false},        {"ftp://acme.com", false},   {"münchen.de", true},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_url(c.name), c.url) << c.name;
}

TEST(Tailor, CleanTermsFilter) {
    const struct {
        const char* value;
        bool names_line;
        std::vector<std::string> kept;
    } cases[] = {
        {" ISO 27001, heart failure, kubectl, AT&T, C#, N/A", false, {"ISO 27001", "kubectl", "AT&T", "C#"}},
        {"**PostgreSQL**, `PR`, \u201CNSTEMI\u201D, <none>, [nothing]", false, {"PostgreSQL", "PR", "NSTEMI"}},
        {"one two three four, a b c, xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx, "
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         false,
         {"a b c", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}},
        {"payment gateway, big-Data, cloud/Ops, the", false, {"big-Data", "cloud/Ops"}},
        {"Widgetron, Zorbix", true, {"Widgetron"}},
        {"a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12",
         false,
         {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"}},
    };
    for (const auto& c : cases) {
        // A fresh set for each case, because the filter adds what it keeps to it.
        std::unordered_set<std::string> seen;
        EXPECT_EQ(clean_suggested_terms(c.value, seen, c.names_line, "Acme makes the WIDGETRON line", known_word),
                  c.kept)
            << c.value;
    }
    // The set holds lower-case forms, so "Kubectl" is a duplicate of "kubectl". Keeping "Helm"
    // adds its own form, which then stops "helm"; the first spelling is the one returned.
    std::unordered_set<std::string> seen{"kubectl"};
    EXPECT_EQ(clean_suggested_terms("Kubectl, Helm, helm", seen, false, "", known_word),
              std::vector<std::string>{"Helm"});
}

TEST(Tailor, ReplyLinesBecomeGroups) {
    TailorRequest request;
    // Words the user already has are dropped whatever their case, which removes "terraform" from
    // the tools line.
    request.known = {"Terraform"};
    // The user's own names aren't useful suggestions either, so "acme" goes from the industry
    // line.
    request.names = {"Acme"};
    // Mixes usable lines with ones to be skipped. Bold marks, bullets and a trailing "\r" are
    // tolerated. Lines without a colon or with an unknown label, such as "Tool" or "other", are
    // passed over. The second tools line is ignored, so "Jenkins" never shows up.
    const std::string reply =
        "**Tools**: kubectl, terraform, Grafana\r\n"
        "no colon here\n"
        "Tool: Helm\n"
        "jargon - SRE, kubectl, SLO\n"
        "- Jargon: MTTR, SLI\n"
        "tools: Jenkins\n"
        "\u2022 industry: SOC 2, acme\n"
        "names: Widgetron, Zorbix\n"
        "other: OKR\n";
    const auto groups = read_suggestion_groups(reply, request, "Our Widgetron does things", known_word);
    // Asserted, because the checks below index the groups. They come back as tools, jargon,
    // industry and names, under their display names.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].name, "Tools");
    EXPECT_EQ(groups[0].words, (std::vector<std::string>{"kubectl", "Grafana"}));
    EXPECT_EQ(groups[1].name, "Jargon");
    // "SRE" and "SLO" are missing because their line used a dash instead of a colon and was not
    // read.
    EXPECT_EQ(groups[1].words, (std::vector<std::string>{"MTTR", "SLI"}));
    EXPECT_EQ(groups[2].name, "Your industry");
    EXPECT_EQ(groups[2].words, (std::vector<std::string>{"SOC 2"}));
    EXPECT_EQ(groups[3].name, "From the web");
    EXPECT_EQ(groups[3].words, (std::vector<std::string>{"Widgetron"}));

    // Without a reference the names line is not read.
    EXPECT_EQ(read_suggestion_groups(reply, request, "", known_word).size(), 3u);
}

TEST(Tailor, UserMessage) {
    const struct {
        const char* role;
        const char* industry;
        const char* first_line;
    } cases[] = {
        {"Nurse", "", "Role: Nurse\n"},
        {"", "Fintech", "Role: in Fintech\n"},
        {"", "", "Role: not given\n"},
        {"Engineer", "Energy", "Role: Engineer in Energy\n"},
    };
    for (const auto& c : cases) {
        TailorRequest request;
        request.role = c.role;
        request.industry = c.industry;
        // Without names, words to avoid or a reference, the message is this one line and nothing
        // more.
        EXPECT_EQ(tailor_user_message(request, ""), c.first_line);
    }
    TailorRequest request;
    request.names = {"Acme", "acme.com"};
    // Makes w0 to w69, of which the last 60 are sent, so the list has to start at w10.
    for (int i = 0; i < 70; ++i) request.avoid.push_back("w" + std::to_string(i));
    const std::string message = tailor_user_message(request, "## Acme (Wikipedia)\nAcme is a company.");
    EXPECT_NE(message.find("Their company, product or team: Acme, acme.com\n"), std::string::npos);
    EXPECT_NE(message.find("earlier ones: w10, w11,"), std::string::npos);
    // The search can't match by accident inside "w19," or "w59,", because there a digit stands
    // between the "w" and the 9.
    EXPECT_EQ(message.find("w9,"), std::string::npos);
    // The reference comes last, after the list of words to avoid, under a heading that limits what
    // it may be used for.
    EXPECT_TRUE(message.ends_with(
        "w69\n\nReference text from the web (use only what's about them or their industry):\n## Acme (Wikipedia)\n"
        "Acme is a company."));
}

TEST(Tailor, ReferenceAndSources) {
    // Entries are joined with a blank line between them. A homepage is credited by its own name,
    // while several encyclopedia pages share the single source "Wikipedia".
    const auto web = build_reference(
        {{"acme.com (homepage)", "Acme home"}, {"Big Co (Wikipedia)", "Big"}, {"Fintech (Wikipedia)", "Money"}});
    EXPECT_EQ(web.text,
              "## acme.com (homepage)\nAcme home\n\n## Big Co (Wikipedia)\nBig\n\n## Fintech (Wikipedia)\nMoney");
    EXPECT_EQ(web.sources, (std::vector<std::string>{"acme.com", "Wikipedia"}));
    const auto long_web = build_reference({{"x (Wikipedia)", std::string(7000, 'a')}});
    // The cap covers the whole text, heading included, so fewer than 6000 of the letters are left.
    EXPECT_EQ(long_web.text.size(), 6000u);
}

// A stand-in for homepages and the encyclopedia, counting what it was asked.
struct WebStandIn {
    test::LoopbackServer server;
    // Guards the list of requests, which server threads add to and the test reads. Lookups can run
    // at the same time, so requests may overlap.
    std::mutex mutex;
    std::vector<std::string> asked;
    std::string user_agent;

    // Routes are registered before the server starts. Their handlers keep a pointer to this
    // object, so it must not be moved or copied.
    WebStandIn() {
        server.server().Get("/w/rest.php/v1/search/title", [this](const httplib::Request& req, httplib::Response& res) {
            remember("search " + req.get_param_value("q") + " " + req.get_param_value("limit"));
            const std::string q = req.get_param_value("q");
            // The first hit is not the one wanted: "ACME" equals the query when case is ignored,
            // so its key "Acme" must be chosen over "Acme_(company)".
            if (q == "Acme") {
                res.set_content(
                    R"j({"pages":[{"title":"Acme (company)","key":"Acme_(company)"},{"title":"ACME","key":"Acme"}]})j",
                    "application/json");
            } else if (q == "Smith") {
                res.set_content(R"({"pages":[{"title":"Smith","key":"Smith"}]})", "application/json");
            } else if (q == "bracket") {
                // The first page has neither a fitting title nor a key. The second fits once
                // "(tool)" is left out of account, and the slash and "ü" in its key test the
                // escaping of the address.
                res.set_content(
                    R"j({"pages":[{"title":"Other"},{"title":"Bracket (tool)","key":"Bracket_(tool)/ü"}]})j",
                    "application/json");
            } else {
                res.set_content(R"({"pages":[]})", "application/json");
            }
        });
        server.server().Get(
            R"(/api/rest_v1/page/summary/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
                // Records the raw target rather than the decoded path, so the test can see how the
                // key was escaped.
                remember("summary " + req.target);
                if (req.target.ends_with("/Smith")) {
                    // The title fits the query, but the description shows a page about a surname,
                    // which says nothing of the user's company.
                    res.set_content(R"({"extract":"Smith is a surname.","description":"English surname"})",
                                    "application/json");
                } else {
                    res.set_content(R"({"extract":"Acme makes anvils.","description":"company"})", "application/json");
                }
            });
        server.server().Get("/home", [this](const httplib::Request& req, httplib::Response& res) {
            remember("home");
            user_agent = req.get_header_value("User-Agent");
            // Holds the things that must not leak into the text: a style, a comment and a script
            // with a tag inside a string. The entities test decoding, and the meta description
            // must come out ahead of the body text.
            res.set_content(R"(<html><head><meta name="description" content="Anvils for everyone"><style>x{}</style>)"
                            R"(<script>var a = "<b>";</script></head><body><!-- hidden --><h1>Acme</h1>)"
                            R"(<p>We &amp; you&nbsp;build &#8212; things &copy; here.</p></body></html>)",
                            "text/html");
        });
        // With 39 characters this page is one short of being useful; the next route has exactly
        // 40.
        server.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>" + std::string(39, 'x') + "</p>", "text/html");
        });
        server.server().Get("/forty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>" + std::string(40, 'x') + "</p>", "text/html");
        });
        // "<p>" and the letters take 3 + 399,996 = 399,999 bytes, so the first byte of "é" is
        // number 400,000 and its second falls outside the cap.
        server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // "é" straddles the 400,000-byte cut.
            res.set_content("<p>" + std::string(400'000 - 4, 'a') + "\u00e9" + std::string(1000, 'b') + "</p>",
                            "text/html");
        });
        // The byte 0xE9 followed by a space is not valid UTF-8. The text is long enough otherwise,
        // so the encoding is the sole reason to turn the page down.
        server.server().Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>caf\xe9 " + std::string(60, 'x') + "</p>", "text/html");
        });
        server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.start();
    }
    // Called from the request handlers, which may run on several threads at once.
    void remember(std::string what) {
        std::lock_guard lock(mutex);
        asked.push_back(std::move(what));
    }
};

TEST(Tailor, HomepageText) {
    WebStandIn web;
    const auto access = loopback(web.server);
    // The description forms the first line and the body the second. "&amp;" is decoded and
    // "&nbsp;" becomes a space, while the dash and the "&copy;" entity vanish and the gaps they
    // leave close up.
    EXPECT_EQ(read_homepage(web.server.url("/home"), access), "Anvils for everyone\nAcme We & you build things here.");
    EXPECT_EQ(web.user_agent, "Tovik (https://tovik.app)");
    EXPECT_EQ(read_homepage(web.server.url("/short"), access), std::nullopt);
    EXPECT_EQ(read_homepage(web.server.url("/forty"), access), std::string(40, 'x'));
    EXPECT_EQ(read_homepage(web.server.url("/missing"), access), std::nullopt);
    // Bad bytes in the middle of a page make the whole page unusable, unlike a character cut by
    // the cap.
    EXPECT_EQ(read_homepage(web.server.url("/latin1"), access), std::nullopt);
    // A character cut in two by the byte cap is dropped, not the whole page.
    const auto big = read_homepage(web.server.url("/big"), access);
    ASSERT_TRUE(big.has_value());
    // The returned text has its own, much smaller cap of 2500 characters.
    EXPECT_EQ(*big, std::string(2500, 'a'));
}

TEST(Tailor, HomepagesOnThisComputerOrTheLocalNetworkAreRefused) {
    WebStandIn web;
    EXPECT_EQ(read_homepage(web.server.url("/home")), std::nullopt);  // the real access: public https only
    // The address is given without a scheme here, to show that this form is refused as well.
    EXPECT_EQ(read_homepage("127.0.0.1:" + std::to_string(web.server.port()) + "/home"), std::nullopt);
    // The handler for this page records its visits, so an empty list proves that the refusal came
    // before any request was sent.
    EXPECT_TRUE(web.asked.empty());
}

TEST(Tailor, EncyclopediaPick) {
    WebStandIn web;
    const auto access = loopback(web.server);
    EXPECT_EQ(encyclopedia_lookup("Acme", access), "Acme makes anvils.");
    EXPECT_EQ(encyclopedia_lookup("Smith", access), std::nullopt);  // a surname page
    EXPECT_EQ(encyclopedia_lookup("Nothing", access), std::nullopt);
    EXPECT_EQ(encyclopedia_lookup("bracket", access), "Acme makes anvils.");
    // Taken after the last lookup, because the handlers use the same lock when they record a
    // request.
    std::lock_guard lock(web.mutex);
    // The second number is the limit sent with the search, so three hits are asked for.
    EXPECT_EQ(web.asked[0], "search Acme 3");
    EXPECT_EQ(web.asked[1], "summary /api/rest_v1/page/summary/Acme");
    // The slash inside the key has to become %2F to stay within one part of the path, and "ü"
    // turns into its two UTF-8 bytes. Parentheses are left as they are.
    EXPECT_EQ(web.asked.back(), "summary /api/rest_v1/page/summary/Bracket_(tool)%2F%C3%BC");
}

// A chat stand-in answering the queued replies in turn and keeping each request body.
struct ChatStandIn {
    test::LoopbackServer server;
    std::mutex mutex;
    std::vector<std::string> replies;
    std::vector<core::Json> requests;
    // Any value other than 200 makes the server answer with that status and no body, leaving the
    // queued replies untouched.
    int status = 200;

    ChatStandIn() {
        server.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            // Held for the whole handler, since it changes both the requests and the replies.
            std::lock_guard lock(mutex);
            // The body is unpacked without a check, so a request that isn't valid JSON would break
            // the test rather than be reported.
            requests.push_back(*core::json_from_slice(req.body));
            if (status != 200) {
                res.status = status;
                return;
            }
            core::OrderedJson body;
            // An empty queue gives an empty message, not an error, so a test sees an unplanned
            // request through the number of recorded ones.
            body["choices"][0]["message"]["content"] = replies.empty() ? "" : replies.front();
            if (!replies.empty()) replies.erase(replies.begin());
            res.set_content(core::json_compact(body), "application/json");
        });
        server.start();
    }
    settings::Config config() {
        settings::Config c;
        // Replaces the address of the chat service, so the test's requests stay on this machine.
        c.velmoURL = server.url("/v1/chat/completions");
        c.llmTimeout = 5;
        return c;
    }
};

// Tests whose code logs: the log goes to a fresh data folder.
class TailorLog : public test::DataDirTest {};

TEST_F(TailorLog, SuggestLooksUpAtMostFiveAndRetriesOnce) {
    WebStandIn web;
    ChatStandIn chat;
    // One group with a single word is too little, so a second request follows. "Anvilator" doesn't
    // occur in the reference, which leaves the second reply without a names group.
    chat.replies = {"tools: kubectl", "tools: Helm, kubectl\nnames: Anvilator"};
    TailorRequest request;
    request.industry = "  Acme ";
    // Blank names are skipped. The industry comes first, so the five lookups are Acme and n1 to
    // n4, and the homepage at the end is never visited.
    request.names = {"n1", "", "n2", "n3", "n4", "n5", web.server.url("/home")};
    const auto result = suggest_vocabulary(request, chat.config(), known_word, loopback(web.server));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The searches for n1 to n4 find no page, so the reference holds the industry's entry alone.
    EXPECT_EQ(result->web.sources, std::vector<std::string>{"Wikipedia"});
    EXPECT_EQ(result->web.text, "## Acme (Wikipedia)\nAcme makes anvils.");
    ASSERT_EQ(result->groups.size(), 1u);  // the second reply stands, however few
    EXPECT_EQ(result->groups[0].words, (std::vector<std::string>{"Helm", "kubectl"}));
    {
        // The inner block releases the lock as soon as the two counts are done.
        std::lock_guard lock(web.mutex);
        EXPECT_EQ(std::count_if(web.asked.begin(), web.asked.end(),
                                [](const std::string& a) { return a.starts_with("search"); }),
                  5);
        EXPECT_EQ(std::count(web.asked.begin(), web.asked.end(), "home"), 0);
    }
    ASSERT_EQ(chat.requests.size(), 2u);
    EXPECT_EQ(chat.requests[0]["temperature"], 0.3);
    // The second request uses a higher temperature than the first, 0.6 instead of 0.3.
    EXPECT_EQ(chat.requests[1]["temperature"], 0.6);
    EXPECT_EQ(chat.requests[0]["max_tokens"], 300);
    EXPECT_EQ(chat.requests[0]["messages"][0]["content"], std::string(tailor_system_prompt()));
    // The cap applies to lookups only. The message still lists every name, even the blank one,
    // which leaves two commas with a space between them.
    EXPECT_NE(chat.requests[0]["messages"][1]["content"].get<std::string>().find(
                  "Their company, product or team: n1, , n2, n3, n4, n5, "),
              std::string::npos);
    const std::string log = read(data() / "tovik.log");
    const std::string line = "tailor: Velmo's suggestions came back malformed; retrying";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last match are in the same place, so the line was logged exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line));
}

// With no thread to spare, the lookups run one after another on the asking thread: the request goes on
// with the whole reference, and the program with it.
TEST_F(TailorLog, SuggestLooksUpInTurnWhenNoThreadStarts) {
    WebStandIn web;
    ChatStandIn chat;
    // Two groups are enough for the first reply to stand, so one is all the script needs.
    chat.replies = {"tools: Helm\njargon: SRE"};
    TailorRequest request;
    request.industry = "Acme";
    request.names = {"bracket"};
    // A switch for the whole process. It is turned off again before the first assertion, because a
    // failing ASSERT leaves the test at once and would keep it on for later tests.
    core::fail_thread_starts_for_tests(true);
    const auto result = suggest_vocabulary(request, chat.config(), known_word, loopback(web.server));
    core::fail_thread_starts_for_tests(false);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The industry's entry comes before that of the name, the same order as when they are looked
    // up.
    EXPECT_EQ(result->web.text,
              "## Acme (Wikipedia)\nAcme makes anvils.\n\n## bracket (Wikipedia)\nAcme makes anvils.");
    EXPECT_EQ(result->web.sources, std::vector<std::string>{"Wikipedia"});
    const std::string log = read(data() / "tovik.log");
    const std::string line = "tailor-lookup: couldn't start a thread (";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(line), log.rfind(line));  // one for each lookup
}

TEST_F(TailorLog, SuggestOutcomes) {
    WebStandIn web;
    // A reference passed in with the request, as if from an earlier round. It must come back
    // unchanged.
    const Web given{"Widgetron is ours", {"acme.com"}};
    // A null error means success is expected. Two replies without usable lines are an error on a
    // first round, but with words to avoid they give a success with no groups, as there may be
    // nothing new left to offer. An HTTP error is passed on after one call, without a second try.
    const struct {
        std::vector<std::string> replies;
        int status;
        bool avoid;
        std::size_t groups;
        const char* error;
        std::size_t calls;
    } cases[] = {
        {{"tools: Helm\njargon: SRE"}, 200, false, 2, nullptr, 1},
        {{"nothing", "still nothing"}, 200, false, 0, "Velmo didn't suggest any words", 2},
        {{"nothing", "still nothing"}, 200, true, 0, nullptr, 2},
        {{}, 500, false, 0, "HTTP 500", 1},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        chat.replies = c.replies;
        chat.status = c.status;
        TailorRequest request;
        request.web = given;
        request.names = {"Acme"};
        if (c.avoid) request.avoid = {"Helm"};
        const auto result = suggest_vocabulary(request, chat.config(), known_word, loopback(web.server));
        // Checked ahead of the branch below, so the number of requests is verified for failures as
        // well.
        EXPECT_EQ(chat.requests.size(), c.calls);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->groups.size(), c.groups);
        EXPECT_EQ(result->web, given);
    }
    EXPECT_TRUE(web.asked.empty());  // a given reference skips every lookup
}

TEST(Tailor, SuggestionsJson) {
    const Suggestions s{{{"Tools", {"Helm"}}}, {"t", {"Wikipedia"}}};
    // Compared as exact text, which fixes the order of the fields as well as their names.
    EXPECT_EQ(core::json_compact(suggestions_to_json(s)),
              R"({"groups":[{"name":"Tools","words":["Helm"]}],"web":{"text":"t","sources":["Wikipedia"]}})");
}

}  // namespace
}  // namespace tovik::tidy
