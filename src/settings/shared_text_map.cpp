#include "settings/shared_text_map.h"

#include "core/json.h"

namespace tovik::settings {

namespace {

const TextMap& empty_map() {
    static const TextMap* empty = new TextMap();  // never freed: read by threads until the process ends
    return *empty;
}

// The map as a JSON object, its entries in the map's order.
core::OrderedJson ordered_object(const TextMap& map) {
    core::OrderedJson obj = core::OrderedJson::object();
    // The map's keys are unique: append them without the ordered object's linear look-up per key.
    using Base = core::OrderedJson::object_t::Container;
    auto& entries = static_cast<Base&>(obj.get_ref<core::OrderedJson::object_t&>());
    entries.reserve(map.size());
    for (const auto& [k, v] : map) entries.emplace_back(k, core::OrderedJson(v));
    return obj;
}

std::string indented(const std::string& text, std::size_t depth) {
    if (depth == 0) return text;
    const std::string step = "\n" + std::string(2 * depth, ' ');
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // JSON text holds a raw line break only between its parts (never inside a string).
    for (char c : text) {
        if (c == '\n') {
            out += step;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

SharedTextMap::SharedTextMap(TextMap map) {
    if (map.empty()) return;
    node_ = std::make_shared<Node>();
    node_->map = std::move(map);
}

const TextMap& SharedTextMap::map() const { return node_ ? node_->map : empty_map(); }

TextMap& SharedTextMap::edit() {
    if (!node_) {
        node_ = std::make_shared<Node>();
    } else if (node_.use_count() > 1) {
        auto own = std::make_shared<Node>();
        own->map = node_->map;
        node_ = std::move(own);
    } else {
        // Held by this record alone: no other thread can be reading its texts.
        node_->compact.reset();
        node_->pretty.reset();
    }
    return node_->map;
}

bool SharedTextMap::operator==(const SharedTextMap& other) const {
    return node_ == other.node_ || map() == other.map();
}

std::string SharedTextMap::compact_json() const {
    if (!node_) return "{}";
    std::lock_guard lock(node_->texts_lock);
    if (!node_->compact) node_->compact = core::json_compact(ordered_object(node_->map));
    return *node_->compact;
}

std::string SharedTextMap::pretty_json(std::size_t depth) const {
    if (!node_) return "{}";
    std::lock_guard lock(node_->texts_lock);
    if (!node_->pretty || node_->pretty->first != depth)
        node_->pretty.emplace(depth, indented(core::json_pretty(ordered_object(node_->map)), depth));
    return node_->pretty->second;
}

}  // namespace tovik::settings
