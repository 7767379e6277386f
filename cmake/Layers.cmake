# The program's layers, shared by the build and the fuzz targets so that both
# compile the same code. Needs TAVRO_ROOT (the source tree), Qt6 Widgets and JPEG.

# One static library per layer. Each sees only its own headers and those of
# the layers it links: its folder is exposed through a link in a folder of
# its own, so an include of a higher layer is not found and fails the build.
function(tavro_layer layer)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${TAVRO_ROOT}/)
  add_library(tavro_${layer} STATIC ${ARG_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${TAVRO_ROOT}/${layer} ${root}/${layer} SYMBOLIC)
  target_include_directories(tavro_${layer} PUBLIC ${root})
  target_link_libraries(tavro_${layer} PUBLIC ${ARG_LINKS})
endfunction()

# No Qt: the slot format, texts, paths, files, clock record and JPEG decoding,
# for the player and for tools without a window.
find_package(Threads REQUIRED)
tavro_layer(core LINKS JPEG::JPEG Threads::Threads SOURCES
  core/area.cpp core/area.h
  core/clock_record.cpp core/clock_record.h
  core/files.cpp core/files.h
  core/format.cpp core/format.h
  core/jpeg.cpp core/jpeg.h
  core/jpeg_walk.cpp core/jpeg_walk.h
  core/label_cache.cpp core/label_cache.h
  core/motion.cpp core/motion.h
  core/recorded_time.cpp core/recorded_time.h
  core/regions.cpp core/regions.h
  core/scan.cpp core/scan.h
  core/scan_cache.cpp core/scan_cache.h
  core/texts.cpp core/texts.h
  core/timed_file.cpp core/timed_file.h
  core/timeline.cpp core/timeline.h
  core/work_paths.cpp core/work_paths.h
)
set_target_properties(tavro_core PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
# The model takes every frame on one thread, the one part of the scan that
# is not spread over the cores: -O3 vectorises loops that -O2 leaves alone.
set_source_files_properties(${TAVRO_ROOT}/core/motion.cpp TARGET_DIRECTORY tavro_core PROPERTIES COMPILE_OPTIONS -O3)
# What moved, on OpenCV's DNN module: the layer's only user of OpenCV, no Qt.
# Debian's module packages ship no CMake or pkg-config file of their own.
find_path(TAVRO_OPENCV_INCLUDE opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(TAVRO_OPENCV_DNN opencv_dnn REQUIRED)
find_library(TAVRO_OPENCV_CORE opencv_core REQUIRED)
tavro_layer(label LINKS tavro_core ${TAVRO_OPENCV_DNN} ${TAVRO_OPENCV_CORE} SOURCES
  label/choice.cpp label/choice.h
  label/detector.cpp label/detector.h
  label/events.cpp label/events.h
)
target_include_directories(tavro_label SYSTEM PRIVATE ${TAVRO_OPENCV_INCLUDE})
set_target_properties(tavro_label PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
tavro_layer(platform LINKS tavro_core Qt6::Widgets SOURCES
  platform/application.cpp platform/application.h
  platform/busy_cursor.cpp platform/busy_cursor.h
  platform/clock.cpp platform/clock.h
  platform/colors.h
  platform/controls.cpp platform/controls.h
  platform/picture_view.cpp platform/picture_view.h
  platform/desktop.cpp platform/desktop.h
  platform/dialogs.cpp platform/dialogs.h
  platform/drive_list.cpp platform/drive_list.h
  platform/fonts.cpp platform/fonts.h
  platform/jpeg.cpp platform/jpeg.h
  platform/seam.h
  platform/texts.h
  platform/timeline.cpp platform/timeline.h
  platform/volumes.cpp platform/volumes.h
)
tavro_layer(recording LINKS tavro_platform SOURCES
  recording/boxes.h
  recording/frame_view.h
  recording/loader.cpp recording/loader.h
  recording/open.cpp recording/open.h
  recording/player_state.cpp recording/player_state.h
  recording/timed_io.cpp recording/timed_io.h
)
tavro_layer(player LINKS tavro_recording tavro_label SOURCES
  player/capture.cpp player/capture.h
  player/channel.h
  player/clip.cpp player/clip.h
  player/navigation.cpp player/navigation.h
  player/playback.cpp player/playback.h
  player/thumbnails.cpp player/thumbnails.h
  player/timeline.cpp player/timeline.h
)
tavro_layer(timesync LINKS tavro_platform SOURCES
  timesync/form2.cpp timesync/form2.h
)
# The main window and start-up; both executables and the tests link it.
tavro_layer(app LINKS tavro_player tavro_timesync tavro_label SOURCES
  app/command_line.cpp app/command_line.h
  app/form1.cpp app/form1.h
  app/keys_window.cpp app/keys_window.h
  app/full_screen.cpp app/full_screen.h
  app/events_window.cpp app/events_window.h
  app/ignored_window.cpp app/ignored_window.h
  app/picture_mouse.cpp app/picture_mouse.h
  app/export_video.cpp app/export_video.h
  app/startup.cpp app/startup.h
)
# The start-up picture and the icons: drawn by tools/art, committed, compiled in.
set(tavro_art startup.jpg program.png icon-16.png icon-24.png icon-32.png icon-48.png icon-64.png icon-128.png)
list(TRANSFORM tavro_art PREPEND ${TAVRO_ROOT}/app/resources/)
qt_add_resources(tavro_app art PREFIX "/" BASE ${TAVRO_ROOT}/app/resources FILES ${tavro_art})

