# One static library holding every JUCE module the project uses. The plug-in
# targets, the tools and the tests all link it, so JUCE is compiled once.
# Its compile definitions and include folders are handed on to whoever links it,
# so every translation unit sees the same JUCE configuration.

add_library(tolvane_juce STATIC)

target_link_libraries(tolvane_juce
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags)

target_compile_definitions(tolvane_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=$<NOT:$<BOOL:${WIN32}>>
    JUCE_USE_OGGVORBIS=$<NOT:$<BOOL:${WIN32}>>
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_JACK=0
    JUCE_ALSA=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # The command-line tools and the tests pump the message loop themselves
    # (runDispatchLoopUntil needs this); the plug-in's own menus and dialogs
    # are all asynchronous and never run a nested loop inside a host.
    JUCE_MODAL_LOOPS_PERMITTED=1
  INTERFACE
    $<TARGET_PROPERTY:tolvane_juce,COMPILE_DEFINITIONS>)

target_include_directories(tolvane_juce
  INTERFACE
    $<TARGET_PROPERTY:tolvane_juce,INCLUDE_DIRECTORIES>)

set_target_properties(tolvane_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# Debian's JUCE links the system image and zlib libraries instead of its bundled copies.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(tolvane_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# FLAC and Ogg Vorbis (the SFZ importer's sample formats) come from the system
# libraries as well; Debian ships none for MinGW, so the Windows tools read WAV
# and AIFF only.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TOLVANE_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)
  target_link_libraries(tolvane_juce PUBLIC PkgConfig::TOLVANE_AUDIO_CODECS)
endif()

# JUCE's LV2 hosting calls C functions through pointers of a slightly different
# function type (its bundled serd/sord by design, and a plug-in's UI descriptor
# function without its const): the sanitizer build's function-type check leaves
# those two JUCE translation units alone. Everything else keeps every check.
if(TOLVANE_SANITIZE)
  set_source_files_properties(
    ${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp
    ${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=function)
endif()

# Debian's JUCE reads PNG and JPEG through the system libraries; for Windows
# they come from the cross-built libraries of scripts/build-windows.sh.
if(WIN32)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  target_link_libraries(tolvane_juce PUBLIC PNG::PNG JPEG::JPEG)
endif()
