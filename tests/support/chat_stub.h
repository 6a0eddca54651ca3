// A loopback chat-completions service for tests: answers every request with what its answer function
// gives for the request and keeps each request body as the bytes that arrived.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/loopback_server.h"

namespace tovik::test {

class ChatStub {
public:
    struct Answer {
        int status = 200;
        std::string content;  // choices[0].message.content of the reply
    };
    using Answerer = std::function<Answer(const core::Json& request)>;

    explicit ChatStub(Answerer answer) : answer_(std::move(answer)) {
        server_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                bodies_.push_back(req.body);
            }
            const Answer answer = answer_(core::json_from_slice(req.body).value_or(core::Json()));
            res.status = answer.status;
            const core::Json reply = {{"choices", {{{"message", {{"content", answer.content}}}}}}};
            res.set_content(reply.dump(), "application/json");
        });
        server_.start();
    }
    // Answers every request with this content.
    explicit ChatStub(std::string content)
        : ChatStub([content = std::move(content)](const core::Json&) {
              return Answer{200, content};
          }) {}

    std::string url() const { return server_.url("/v1/chat/completions"); }

    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<core::Json> requests() {
        std::vector<core::Json> parsed;
        for (const auto& body : bodies()) parsed.push_back(core::json_from_slice(body).value_or(core::Json()));
        return parsed;
    }

private:
    Answerer answer_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace tovik::test
