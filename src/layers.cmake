# The layers: each folder of src/ is one static library, linking only the layers named after it here.
# One entry a layer, beneath before above: "<folder> <the layers it links>", separated by blanks. Read
# by src/CMakeLists.txt, cmake/windows_build.cmake and the README's check
# (tests/tools/layers_readme_check.cmake).
set(TOVIK_LAYERS
  "core"
  "platform core"
  "history core"
  "settings platform"
  "tidy settings"
  "output settings"
  "surface output"
  "dictation tidy output history surface"
  "account settings"
  "moments tidy history"
  "updater settings"
  "google account"
  "todos dictation google"
  "startup dictation updater"
  "app todos moments account google updater startup"
  "shell app"
)

# tovik_layer_entry(ENTRY NAME_VAR LINKS_VAR): one entry of TOVIK_LAYERS split into its folder and the
# list of the layers it links.
function(tovik_layer_entry entry name_var links_var)
  separate_arguments(words UNIX_COMMAND "${entry}")
  list(POP_FRONT words name)
  set(${name_var} ${name} PARENT_SCOPE)
  set(${links_var} ${words} PARENT_SCOPE)
endfunction()

# The build's addresses, given to the files that use them, alike in both builds.
function(tovik_service_definitions)
  set(src ${CMAKE_SOURCE_DIR}/src)
  set_source_files_properties(${src}/account/client.cpp PROPERTIES COMPILE_DEFINITIONS
    "TOVIK_SUPABASE_URL=\"${TOVIK_SUPABASE_URL}\";TOVIK_SUPABASE_ANON_KEY=\"${TOVIK_SUPABASE_ANON_KEY}\"")
  set_source_files_properties(${src}/account/sign_in.cpp PROPERTIES COMPILE_DEFINITIONS
    "TOVIK_SITE_URL=\"${TOVIK_SITE_URL}\"")
  set_source_files_properties(${src}/google/client.cpp PROPERTIES COMPILE_DEFINITIONS
    "TOVIK_GOOGLE_DESKTOP_CLIENT_ID=\"${TOVIK_GOOGLE_DESKTOP_CLIENT_ID}\";TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET=\"${TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET}\"")
  set_source_files_properties(${src}/shell/app_context.cpp ${src}/updater/feed.cpp PROPERTIES COMPILE_DEFINITIONS
    "TOVIK_UPDATE_FEED_URL=\"${TOVIK_UPDATE_FEED_URL}\";TOVIK_UPDATE_PUBKEY=\"${TOVIK_UPDATE_PUBKEY}\"")
endfunction()
