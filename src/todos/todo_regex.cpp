/*
 * Compiles the to-do code's regular expressions; cached_regex adds a shared cache so that each
 * pattern it is given is compiled once.
 */
#include "todos/todo_regex.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tovik::todos {

core::Regex compile_regex(std::string_view pattern, bool caseless) {
    auto regex = core::Regex::compile(pattern, caseless);
    if (!regex) {
        std::fprintf(stderr, "valid regex: %s\n", regex.error().c_str());
        std::abort();
    }
    return std::move(*regex);
}

const core::Regex& cached_regex(std::string_view pattern) {
    static std::mutex mutex;
    // Never freed, and no entry is ever removed, so returned references stay valid, even in
    // threads still running at exit.
    static auto* cache = new std::map<std::string, std::unique_ptr<core::Regex>, std::less<>>();
    std::lock_guard lock(mutex);
    auto it = cache->find(pattern);
    if (it == cache->end()) {
        it = cache->emplace(std::string(pattern), std::make_unique<core::Regex>(compile_regex(pattern))).first;
    }
    return *it->second;
}

}  // namespace tovik::todos
