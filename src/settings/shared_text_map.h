// A text map that copies of the settings record share until one of them changes it, with its JSON text.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tovik::settings {

// Hash maps: their entries carry no order and nothing may depend on the order they come out in.
using TextMap = std::unordered_map<std::string, std::string>;

// A TextMap held by reference: copying the record copies a pointer, and a change makes the map this
// record's own first (copy on write), so a settings change that leaves a large map alone neither copies
// it nor writes it out again. Its JSON texts are made once per map and kept with it. Reads through a
// const TextMap&; a copy may go to another thread, one object is used by one thread at a time.
class SharedTextMap {
public:
    SharedTextMap() = default;
    SharedTextMap(TextMap map);  // NOLINT(google-explicit-constructor): used as a TextMap
    SharedTextMap(std::initializer_list<TextMap::value_type> entries) : SharedTextMap(TextMap(entries)) {}

    const TextMap& map() const;
    operator const TextMap&() const { return map(); }  // NOLINT(google-explicit-constructor)
    TextMap::const_iterator begin() const { return map().begin(); }
    TextMap::const_iterator end() const { return map().end(); }
    std::size_t size() const { return map().size(); }
    bool empty() const { return map().empty(); }
    TextMap::const_iterator find(const std::string& key) const { return map().find(key); }
    bool contains(const std::string& key) const { return map().contains(key); }
    const std::string& at(const std::string& key) const { return map().at(key); }

    // The map to change: this record's own from now on (copied when another record shares it).
    TextMap& edit();
    std::string& operator[](const std::string& key) { return edit()[key]; }
    void clear() { *this = SharedTextMap(); }

    // Equal maps; the same shared map compares equal without looking at its entries.
    bool operator==(const SharedTextMap& other) const;

    // The map as one compact JSON object, and as a pretty one (two spaces a level) that starts at `depth`
    // levels in: its lines after the first are indented by 2 × depth more spaces. Made once per map.
    std::string compact_json() const;
    std::string pretty_json(std::size_t depth) const;

private:
    struct Node {
        TextMap map;
        std::mutex texts_lock;
        std::optional<std::string> compact;
        std::optional<std::pair<std::size_t, std::string>> pretty;  // its depth and text
    };
    std::shared_ptr<Node> node_;  // none: the empty map
};

}  // namespace tovik::settings
