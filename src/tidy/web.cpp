/*
 * Converts Web to and from a JSON object; reading takes the keys in a fixed order, checks each
 * type before use and returns the first error found instead of a partly filled Web.
 */
#include "tidy/web.h"

namespace tovik::tidy {

core::OrderedJson web_to_json(const Web& web) {
    core::OrderedJson out = core::OrderedJson::object();
    // An ordered object keeps the keys as inserted, so text is written before sources.
    out["text"] = web.text;
    out["sources"] = web.sources;
    return out;
}

std::expected<Web, std::string> web_from_json(const core::Json& value) {
    if (!value.is_object()) return std::unexpected(core::json_type_error(core::json_describe(value), "struct Web"));
    auto text = value.find("text");
    if (text == value.end()) return std::unexpected("missing field `text`");
    if (!text->is_string()) return std::unexpected(core::json_type_error(core::json_describe(*text), "a string"));
    auto sources = value.find("sources");
    if (sources == value.end()) return std::unexpected("missing field `sources`");
    if (!sources->is_array())
        return std::unexpected(core::json_type_error(core::json_describe(*sources), "a sequence"));
    Web web;
    web.text = text->get<std::string>();
    for (const auto& source : *sources) {
        // One element that is not a string rejects the whole list.
        if (!source.is_string()) return std::unexpected(core::json_type_error(core::json_describe(source), "a string"));
        web.sources.push_back(source.get<std::string>());
    }
    return web;
}

}  // namespace tovik::tidy
