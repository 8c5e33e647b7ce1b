# Settings of the build. They are values baked into the application, never read from a file at
# run time. Each is checked here against the form the service issuing it uses, so that a typo
# stops the configure step instead of shipping a client that cannot start or reach its backend.

function(tolvana_setting name default doc)
  set(${name} "${default}" CACHE STRING "${doc}")
endfunction()

function(tolvana_require name regex what)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "Setting ${name} is malformed: '${${name}}' is not ${what}.")
  endif()
endfunction()

# A loopback host may use plain http: that is the local reference backend.
set(_tolvana_loopback "(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])")

tolvana_setting(TOLVANA_API_BASE_URL "http://127.0.0.1:8080/api/"
  "Base URL of the marketplace service; https, or http on a loopback host; path ends with /api/")
if(NOT TOLVANA_API_BASE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~%-]+/)*api/$"
   AND NOT TOLVANA_API_BASE_URL MATCHES "^http://${_tolvana_loopback}(:[0-9]+)?/([A-Za-z0-9._~%-]+/)*api/$")
  message(FATAL_ERROR "Setting TOLVANA_API_BASE_URL is malformed: '${TOLVANA_API_BASE_URL}' must be an https URL "
                      "(http only on a loopback host) whose path ends with /api/.")
endif()

tolvana_setting(TOLVANA_CHECKOUT_ORIGIN "http://127.0.0.1:8080"
  "Origin of the payment checkout page (scheme, host, optional port; no path)")
if(NOT TOLVANA_CHECKOUT_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$"
   AND NOT TOLVANA_CHECKOUT_ORIGIN MATCHES "^http://${_tolvana_loopback}(:[0-9]+)?$")
  message(FATAL_ERROR "Setting TOLVANA_CHECKOUT_ORIGIN is malformed: '${TOLVANA_CHECKOUT_ORIGIN}' must be an https "
                      "origin (http only on a loopback host) without a path.")
endif()

# Banner ad units: the ad service's 11-character publisher prefix, 16 digits, a slash, 10 digits.
tolvana_setting(TOLVANA_AD_UNIT_ANDROID "ca-app-pub-3940256099942544/6300978111" "Banner ad unit identifier on Android")
tolvana_setting(TOLVANA_AD_UNIT_IOS "ca-app-pub-3940256099942544/2934735716" "Banner ad unit identifier on iOS")
foreach(_s TOLVANA_AD_UNIT_ANDROID TOLVANA_AD_UNIT_IOS)
  tolvana_require(${_s} "^ca-app-pub-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]/[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$"
                  "a banner ad unit identifier (ca-app-pub-, 16 digits, /, 10 digits)")
endforeach()

# Firebase options. Android, iOS and macOS carry the project's records; Linux and Windows carry one
# only where a deployment supplies it (an empty API key means "not configured for this platform").
# The defaults are a development project's record, so a development build starts on Linux.
set(_fb_sender "100000000001")
set(_fb_project "tolvana-marketplace")
set(_fb_common_doc "Firebase option")
foreach(_p ANDROID IOS MACOS LINUX WINDOWS)
  set(_key "")
  set(_app "")
  set(_client "")
  set(_bundle "")
  if(_p STREQUAL "ANDROID")
    set(_key "AIzaSyDevTolvanaAndroid0000000000000000")
    set(_app "1:${_fb_sender}:android:0123456789abcdef012345")
  elseif(_p STREQUAL "IOS" OR _p STREQUAL "MACOS")
    set(_key "AIzaSyDevTolvanaApple000000000000000000")
    if(_p STREQUAL "IOS")
      set(_app "1:${_fb_sender}:ios:0123456789abcdef012346")
      set(_client "${_fb_sender}-0123456789abcdefghijklmnopqrstuv.apps.googleusercontent.com")
    else()
      set(_app "1:${_fb_sender}:ios:0123456789abcdef012347")
      set(_client "${_fb_sender}-abcdefghijklmnopqrstuv0123456789.apps.googleusercontent.com")
    endif()
    set(_bundle "com.tolvana.tolvanaclient")
  elseif(_p STREQUAL "LINUX")
    set(_key "AIzaSyDevTolvanaLinux000000000000000000")
    set(_app "1:${_fb_sender}:web:0123456789abcdef012348")
  endif()
  tolvana_setting(TOLVANA_FIREBASE_${_p}_API_KEY "${_key}" "${_fb_common_doc}: API key (${_p}); empty = not configured")
  tolvana_setting(TOLVANA_FIREBASE_${_p}_APP_ID "${_app}" "${_fb_common_doc}: app id (${_p})")
  tolvana_setting(TOLVANA_FIREBASE_${_p}_MESSAGING_SENDER_ID "${_fb_sender}" "${_fb_common_doc}: messaging sender id (${_p})")
  tolvana_setting(TOLVANA_FIREBASE_${_p}_PROJECT_ID "${_fb_project}" "${_fb_common_doc}: project id (${_p})")
  tolvana_setting(TOLVANA_FIREBASE_${_p}_STORAGE_BUCKET "${_fb_project}.appspot.com" "${_fb_common_doc}: storage bucket (${_p})")
  tolvana_setting(TOLVANA_FIREBASE_${_p}_CLIENT_ID "${_client}" "${_fb_common_doc}: client id (${_p}); empty where absent")
  tolvana_setting(TOLVANA_FIREBASE_${_p}_BUNDLE_ID "${_bundle}" "${_fb_common_doc}: bundle id (${_p}); empty where absent")

  if(NOT TOLVANA_FIREBASE_${_p}_API_KEY STREQUAL "")
    set(_pre TOLVANA_FIREBASE_${_p})
    string(LENGTH "${${_pre}_API_KEY}" _len)
    if(NOT _len EQUAL 39 OR NOT "${${_pre}_API_KEY}" MATCHES "^[A-Za-z0-9_-]+$")
      message(FATAL_ERROR "Setting ${_pre}_API_KEY is malformed: 39 letters, digits, '-' or '_' expected.")
    endif()
    tolvana_require(${_pre}_MESSAGING_SENDER_ID "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$" "12 decimal digits")
    set(_hex22 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
    if(_p STREQUAL "ANDROID")
      set(_word "android")
    elseif(_p STREQUAL "IOS" OR _p STREQUAL "MACOS")
      set(_word "ios")
    else()
      set(_word "(web|android|ios)")
    endif()
    tolvana_require(${_pre}_APP_ID "^1:${${_pre}_MESSAGING_SENDER_ID}:${_word}:${_hex22}$"
                    "an app id of the form 1:<sender id>:<platform word>:<22 hex digits>")
    string(LENGTH "${${_pre}_PROJECT_ID}" _len)
    if(NOT _len EQUAL 19 OR NOT "${${_pre}_PROJECT_ID}" MATCHES "^[a-z0-9-]+$")
      message(FATAL_ERROR "Setting ${_pre}_PROJECT_ID is malformed: 19 lower-case letters, digits or '-' expected.")
    endif()
    if(NOT "${${_pre}_STORAGE_BUCKET}" STREQUAL "${${_pre}_PROJECT_ID}.appspot.com")
      message(FATAL_ERROR "Setting ${_pre}_STORAGE_BUCKET is malformed: expected '${${_pre}_PROJECT_ID}.appspot.com'.")
    endif()
    if(_p STREQUAL "IOS" OR _p STREQUAL "MACOS")
      tolvana_require(${_pre}_CLIENT_ID "^${${_pre}_MESSAGING_SENDER_ID}-[a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9][a-z0-9]\\.apps\\.googleusercontent\\.com$"
                      "a client id (<sender id>-<32 lower-case letters or digits>.apps.googleusercontent.com)")
      string(LENGTH "${${_pre}_BUNDLE_ID}" _len)
      if(NOT _len EQUAL 25 OR NOT "${${_pre}_BUNDLE_ID}" MATCHES "^[a-z][a-z0-9]*(\\.[A-Za-z][A-Za-z0-9]*)+$")
        message(FATAL_ERROR "Setting ${_pre}_BUNDLE_ID is malformed: a 25-character reverse domain name expected.")
      endif()
    endif()
  endif()
endforeach()
