# The settings supplied with a build (update feed, account server, site, Google client), checked; shared
# by the Linux and the Windows build.

# Supplied with the build: the update feed's address and the minisign public key (Base64 of the whole
# two-line key file) that installers are verified against. Each system has its own feed: the Windows
# build's is /windows/latest.json, the Linux build's /linux/latest.json.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(TOVIK_FEED_SYSTEM windows)
else()
  set(TOVIK_FEED_SYSTEM linux)
endif()
# A build folder whose cache still holds the default feed of the other system takes this system's default.
foreach(other windows linux)
  if(NOT other STREQUAL TOVIK_FEED_SYSTEM AND TOVIK_UPDATE_FEED_URL STREQUAL "https://tovik.app/${other}/latest.json")
    unset(TOVIK_UPDATE_FEED_URL CACHE)
  endif()
endforeach()
set(TOVIK_UPDATE_FEED_URL "https://tovik.app/${TOVIK_FEED_SYSTEM}/latest.json" CACHE STRING "update feed address")
set(TOVIK_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjlGRTMzMUM1N0RGN0VCQgpSV1M3ZnQ5WEhEUCtLUmV4a2JNNk5uYzljMURZek1MMFZrZkhxSUhBeDJLakM2RG8rdkdhOGRsYwo="
  CACHE STRING "minisign public key for update signatures, Base64 of the key file")
if(NOT TOVIK_UPDATE_FEED_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/${TOVIK_FEED_SYSTEM}/latest\\.json$")
  message(FATAL_ERROR "TOVIK_UPDATE_FEED_URL must be https://<host>/${TOVIK_FEED_SYSTEM}/latest.json")
endif()
if(NOT TOVIK_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "TOVIK_UPDATE_PUBKEY must be the Base64 text of a minisign public key file")
endif()

# Supplied with the build: the account server (its https address and anonymous key; either empty switches
# accounts off unless TOVIK_SUPABASE_URL and TOVIK_SUPABASE_ANON_KEY are set at run time) and the product
# site's https origin, where the browser sign-in starts and returns.
set(TOVIK_SUPABASE_URL "" CACHE STRING "account server address (https)")
set(TOVIK_SUPABASE_ANON_KEY "" CACHE STRING "account server anonymous key")
set(TOVIK_SITE_URL "https://tovik.app" CACHE STRING "product site origin (https, no trailing slash)")
if(NOT TOVIK_SUPABASE_URL STREQUAL "" AND NOT TOVIK_SUPABASE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "TOVIK_SUPABASE_URL must be empty or an https address")
endif()
if(NOT TOVIK_SUPABASE_ANON_KEY MATCHES "^[A-Za-z0-9._-]*$")
  message(FATAL_ERROR "TOVIK_SUPABASE_ANON_KEY must be a JSON Web Token")
endif()
# Supplied with the build: the Google OAuth desktop client (either may be overridden at run time by
# TOVIK_GOOGLE_DESKTOP_CLIENT_ID and TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET; an empty id switches Google off).
set(TOVIK_GOOGLE_DESKTOP_CLIENT_ID "" CACHE STRING "Google OAuth desktop client id")
set(TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET "" CACHE STRING "Google OAuth desktop client secret")
foreach(setting TOVIK_GOOGLE_DESKTOP_CLIENT_ID TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET)
  if(NOT ${setting} MATCHES "^[A-Za-z0-9._-]*$")
    message(FATAL_ERROR "${setting} must hold only letters, digits, '.', '_' and '-'")
  endif()
endforeach()
if(NOT TOVIK_SITE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "TOVIK_SITE_URL must be https://<host> without a path")
endif()

# The sources that take them.
set_source_files_properties(src/account/client.cpp PROPERTIES COMPILE_DEFINITIONS
  "TOVIK_SUPABASE_URL=\"${TOVIK_SUPABASE_URL}\";TOVIK_SUPABASE_ANON_KEY=\"${TOVIK_SUPABASE_ANON_KEY}\"")
set_source_files_properties(src/account/sign_in.cpp PROPERTIES COMPILE_DEFINITIONS "TOVIK_SITE_URL=\"${TOVIK_SITE_URL}\"")
set_source_files_properties(src/google/client.cpp PROPERTIES COMPILE_DEFINITIONS
  "TOVIK_GOOGLE_DESKTOP_CLIENT_ID=\"${TOVIK_GOOGLE_DESKTOP_CLIENT_ID}\";TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET=\"${TOVIK_GOOGLE_DESKTOP_CLIENT_SECRET}\"")
set_source_files_properties(src/shell/app_context.cpp src/updater/feed.cpp PROPERTIES COMPILE_DEFINITIONS
  "TOVIK_UPDATE_FEED_URL=\"${TOVIK_UPDATE_FEED_URL}\";TOVIK_UPDATE_PUBKEY=\"${TOVIK_UPDATE_PUBKEY}\"")
