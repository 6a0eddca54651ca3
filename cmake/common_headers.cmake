# The standard and JSON headers most of Tovik's sources read, parsed once a library (a precompiled header)
# instead of once a source: about a quarter of a source's compile time. A library of only a few sources
# gains less than its header costs, so those compile as before.
set(TOVIK_COMMON_HEADERS <nlohmann/json.hpp> <algorithm> <atomic> <chrono> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)

function(tovik_common_headers target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count GREATER_EQUAL 6)
    target_precompile_headers(${target} PRIVATE ${TOVIK_COMMON_HEADERS})
  endif()
endfunction()
