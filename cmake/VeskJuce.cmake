# JUCE's modules compiled once, into one static library that everything links.
pkg_check_modules(VESK_CODECS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)
pkg_check_modules(VESK_JACK REQUIRED IMPORTED_TARGET jack)

# JUCE 7.0.5's Linux web view is compiled from a patched copy of its source:
# - its reader thread polled the child with a zero timeout, one core spent for as long as a view
#   lives; it now waits in poll() for the child or for the thread's stop signal;
# - the reader waited without limit for the message thread to run each command, while a quit on
#   the message thread waited without limit for the reader: the reader's wait now ends when its
#   thread is asked to exit, and a command that arrives after that finds the view gone and does
#   nothing;
# - end of file from the child (it died) was read again and again at full speed; it is now an
#   error that stops the reader;
# - killChild looped forever on a child that did not exit by itself within 1.5 s; it now asks
#   with SIGTERM, then kills with SIGKILL, and stops once the child is reaped.
# Every replacement must find its text: a JUCE whose source differs fails the configure here
# rather than compiling an unpatched view.
function(vesk_patch_text VAR OLD NEW)
  string(FIND "${${VAR}}" "${OLD}" VESK_AT)
  if(VESK_AT EQUAL -1)
    message(FATAL_ERROR "JUCE web view patch: expected text not found in ${VESK_WEB_VIEW_FILE}:\n${OLD}")
  endif()
  string(REPLACE "${OLD}" "${NEW}" VESK_PATCHED "${${VAR}}")
  set(${VAR} "${VESK_PATCHED}" PARENT_SCOPE)
endfunction()

# Replaces the text from BEGIN up to (not including) END.
function(vesk_patch_span VAR BEGIN END NEW)
  string(FIND "${${VAR}}" "${BEGIN}" VESK_FROM)
  string(FIND "${${VAR}}" "${END}" VESK_TO)
  if(VESK_FROM EQUAL -1 OR VESK_TO EQUAL -1 OR VESK_TO LESS VESK_FROM)
    message(FATAL_ERROR "JUCE web view patch: expected span not found in ${VESK_WEB_VIEW_FILE}:\n${BEGIN} .. ${END}")
  endif()
  math(EXPR VESK_LENGTH "${VESK_TO} - ${VESK_FROM}")
  string(SUBSTRING "${${VAR}}" 0 ${VESK_FROM} VESK_HEAD)
  string(SUBSTRING "${${VAR}}" ${VESK_TO} -1 VESK_TAIL)
  set(${VAR} "${VESK_HEAD}${NEW}${VESK_TAIL}" PARENT_SCOPE)
endfunction()

set(VESK_GUI_EXTRA "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_extra")
set(VESK_WEB_VIEW_FILE "native/juce_linux_X11_WebBrowserComponent.cpp")
file(COPY "${JUCE_MODULES_DIR}/juce_gui_extra" DESTINATION "${CMAKE_BINARY_DIR}/juce-patched"
  PATTERN "juce_linux_X11_WebBrowserComponent.cpp" EXCLUDE)
file(READ "${JUCE_MODULES_DIR}/juce_gui_extra/${VESK_WEB_VIEW_FILE}" VESK_WEB_VIEW)

vesk_patch_text(VESK_WEB_VIEW
  "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);"
  "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), -1);")

vesk_patch_text(VESK_WEB_VIEW
  "            pos += static_cast<size_t> (actual);"
  "            if (actual == 0)
            {
                errno = EPIPE; // end of file: the child has gone
                break;
            }

            pos += static_cast<size_t> (actual);")
vesk_patch_text(VESK_WEB_VIEW
  "void receiverHadError() override {}"
  "void receiverHadError() override { receiverFailed = true; }")
vesk_patch_text(VESK_WEB_VIEW
  "            receiver->tryNextRead();"
  "            receiver->tryNextRead();

            if (receiverFailed)
                return;")

vesk_patch_text(VESK_WEB_VIEW
  "        threadBlocker.wait (-1);"
  "        while (! threadBlocker.wait (20))
            if (threadShouldExit())
                return;")
vesk_patch_text(VESK_WEB_VIEW
  "        if (isThreadRunning())"
  "        *live = false;

        if (isThreadRunning())")
vesk_patch_text(VESK_WEB_VIEW
  ": owner (pimpl), cmdToSend (cmdToUse), paramsToSend (params)"
  ": owner (pimpl), live (pimpl->live), cmdToSend (cmdToUse), paramsToSend (params)")
vesk_patch_text(VESK_WEB_VIEW
  "owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);"
  "if (*live)
                owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);")
vesk_patch_text(VESK_WEB_VIEW
  "        Pimpl* owner = nullptr;"
  "        Pimpl* owner = nullptr;
        std::shared_ptr<bool> live;")
vesk_patch_text(VESK_WEB_VIEW
  "    WaitableEvent threadBlocker;"
  "    WaitableEvent threadBlocker;
    std::shared_ptr<bool> live = std::make_shared<bool> (true); // message thread; false once quitting
    bool receiverFailed = false; // reader thread")

# A child that hangs while WebKit starts (seen spinning in its allocator's lock at start-up) would
# keep the constructor waiting for its window for ever: it is given 20 s, replaced once, then given up.
vesk_patch_text(VESK_WEB_VIEW
  "        unsigned long windowHandle;
        auto actual = read (inChannel, &windowHandle, sizeof (windowHandle));"
  "        unsigned long windowHandle = 0;
        ssize_t actual = -1;

        for (int attempt = 0; attempt < 2 && actual != (ssize_t) sizeof (windowHandle); ++attempt)
        {
            if (attempt > 0)
            {
                killChild();
                close (inChannel);
                close (outChannel);
                launchChild();
                CommandReceiver::setBlocking (inChannel,  true);
                CommandReceiver::setBlocking (outChannel, true);
            }

            pollfd handshake { inChannel, POLLIN, 0 };

            if (poll (&handshake, 1, 20000) == 1)
                actual = read (inChannel, &windowHandle, sizeof (windowHandle));
        }")

vesk_patch_span(VESK_WEB_VIEW "    void killChild()" "    void launchChild()"
  "    void killChild()
    {
        if (childProcess == 0)
            return;

        xembed = nullptr;

        // True once the child is reaped (or is no child of ours any more).
        const auto reaped = [this] (int waitMs)
        {
            for (int waited = 0;; waited += 10)
            {
                int status = 0;
                const auto result = waitpid (childProcess, &status, WNOHANG);

                if (result == childProcess || (result < 0 && errno != EINTR))
                    return true;

                if (waited >= waitMs)
                    return false;

                Thread::sleep (10);
            }
        };

        if (! reaped (1500))
        {
            kill (childProcess, SIGTERM);

            if (! reaped (1000))
            {
                kill (childProcess, SIGKILL);

                while (waitpid (childProcess, nullptr, 0) < 0 && errno == EINTR) {}
            }
        }

        childProcess = 0;
    }

")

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
