# The file page in real windows under Xvfb: the pickers over the main window,
# and the real app driven with xdotool against the service double and a real
# sshd. Screenshots go to artifacts/files.
add_executable(files_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/files/window_pickers_test.cpp
)
target_link_libraries(files_window_tests PRIVATE kelvaro_desktop_window kelvaro_platform_pick kelvaro_ui
  kelvaro_xdrive GTest::gtest_main)
target_include_directories(files_window_tests PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME files.window.pickers
  COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb $<TARGET_FILE:files_window_tests>)
math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
# The chooser's state starts from GTK's defaults, not from the settings
# every run on this machine shares.
set_tests_properties(files.window.pickers PROPERTIES LABELS window TIMEOUT ${_t} ENVIRONMENT "GSETTINGS_BACKEND=memory")

add_executable(files_drive_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/files/window_drive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts/xerrors.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp
)
target_link_libraries(files_drive_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_include_directories(files_drive_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(files_drive_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(files_drive_window_tests kelvaro)
# One test per case, each with its own display, sshd and server root: they
# run side by side.
math(EXPR _t "300 * ${KELVARO_TIMEOUT_SCALE}")
foreach(_case BrowseDownloadEditSave UploadThroughTheMenu ConnectErrorShowsInTheListing)
  add_test(NAME files.window.drive.${_case}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
            $<TARGET_FILE:files_drive_window_tests> --gtest_filter=FileDrive.${_case})
  set_tests_properties(files.window.drive.${_case} PROPERTIES LABELS window TIMEOUT ${_t}
    ENVIRONMENT "GSETTINGS_BACKEND=memory")
endforeach()

# Headless frames of what the drive showed.
add_executable(files_frames_tests ${CMAKE_CURRENT_LIST_DIR}/files/window_frames_test.cpp)
target_include_directories(files_frames_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(files_frames_tests PRIVATE kelvaro_filepage kelvaro_servicedouble kelvaro_platform_shell
  kelvaro_test_ui GTest::gtest_main)
math(EXPR _t "120 * ${KELVARO_TIMEOUT_SCALE}")
gtest_discover_tests(files_frames_tests TEST_PREFIX "files.frames." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit
  TIMEOUT ${_t})

# Listed names, bodies that are no text and a dropped connection, through the
# real page against a real sshd; the server's disk checked after each step.
add_executable(files_listed_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/files/window_listed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosts/xerrors.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/appdrive.cpp
)
target_link_libraries(files_listed_window_tests PRIVATE kelvaro_servicedouble kelvaro_test_sshd kelvaro_xdrive
  GTest::gtest_main)
target_include_directories(files_listed_window_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(files_listed_window_tests PRIVATE KELVARO_APP="$<TARGET_FILE:kelvaro>"
  KELVARO_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(files_listed_window_tests kelvaro)
# One test per case, each with its own display, sshd and server root: they
# run side by side.
math(EXPR _t "300 * ${KELVARO_TIMEOUT_SCALE}")
foreach(_case NamesWithColonsAndBackslashesAreUsable BodiesTheTextAreaCannotShowAreNoText
              ADroppedConnectionIsDialedAgain)
  add_test(NAME files.window.listed.${_case}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb ${CMAKE_CURRENT_LIST_DIR}/app/with-keyring
            $<TARGET_FILE:files_listed_window_tests> --gtest_filter=ListedDrive.${_case})
  set_tests_properties(files.window.listed.${_case} PROPERTIES LABELS window TIMEOUT ${_t}
    ENVIRONMENT "GSETTINGS_BACKEND=memory")
endforeach()
