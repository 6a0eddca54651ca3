// The web reference of the vocabulary suggestions: the text given to the model and where it came from.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"

namespace tovik::tidy {

struct Web {
    std::string text;
    std::vector<std::string> sources;

    bool operator==(const Web&) const = default;
};

// {"text", "sources"}, both always written.
core::OrderedJson web_to_json(const Web& web);
// An object with both keys (other keys skipped); errors are the JSON reader's messages
// ("missing field `text`", "invalid type: integer `5`, expected a string", ...).
std::expected<Web, std::string> web_from_json(const core::Json& value);

}  // namespace tovik::tidy
