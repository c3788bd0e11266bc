# JUCE's modules compiled once, into one static library that everything links.
pkg_check_modules(VESK_CODECS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)
pkg_check_modules(VESK_JACK REQUIRED IMPORTED_TARGET jack)

# JUCE 7.0.5's Linux web view reads its child process in a loop around poll() with a zero timeout:
# one core spent for as long as a view lives. Its module is compiled from a copy whose loop waits
# in poll() for the child or for the thread's stop signal, both of which poll() watches.
set(VESK_GUI_EXTRA "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_extra")
set(VESK_WEB_VIEW_FILE "native/juce_linux_X11_WebBrowserComponent.cpp")
file(COPY "${JUCE_MODULES_DIR}/juce_gui_extra" DESTINATION "${CMAKE_BINARY_DIR}/juce-patched"
  PATTERN "juce_linux_X11_WebBrowserComponent.cpp" EXCLUDE)
file(READ "${JUCE_MODULES_DIR}/juce_gui_extra/${VESK_WEB_VIEW_FILE}" VESK_WEB_VIEW)
set(VESK_SPINNING_POLL "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);")
string(FIND "${VESK_WEB_VIEW}" "${VESK_SPINNING_POLL}" VESK_SPINNING_AT)
if(VESK_SPINNING_AT EQUAL -1)
  message(STATUS "JUCE's web view has no zero-timeout poll loop: compiled as it is")
endif()
string(REPLACE "${VESK_SPINNING_POLL}" "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), -1);"
  VESK_WEB_VIEW "${VESK_WEB_VIEW}")
file(WRITE "${VESK_GUI_EXTRA}/${VESK_WEB_VIEW_FILE}.new" "${VESK_WEB_VIEW}")
file(COPY_FILE "${VESK_GUI_EXTRA}/${VESK_WEB_VIEW_FILE}.new" "${VESK_GUI_EXTRA}/${VESK_WEB_VIEW_FILE}"
  ONLY_IF_DIFFERENT)
get_target_property(VESK_GUI_EXTRA_SOURCES juce_gui_extra INTERFACE_SOURCES)
list(TRANSFORM VESK_GUI_EXTRA_SOURCES REPLACE "^${JUCE_MODULES_DIR}/juce_gui_extra/" "${VESK_GUI_EXTRA}/")
set_target_properties(juce_gui_extra PROPERTIES INTERFACE_SOURCES "${VESK_GUI_EXTRA_SOURCES}")

add_library(vesk_juce STATIC)
target_link_libraries(vesk_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp
    juce::juce_cryptography
  PUBLIC
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
    juce::pkgconfig_JUCE_CURL_LINUX_DEPS
    PkgConfig::VESK_CODECS
    PkgConfig::VESK_JACK)

target_compile_definitions(vesk_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_WEB_BROWSER=1
  JUCE_USE_CURL=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_USE_XRANDR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XCURSOR=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Module headers seen as system headers, so our -Werror never fires on them.
target_include_directories(vesk_juce SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
