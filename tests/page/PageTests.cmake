# Browser tests of the page bridge; included from tests/platform/CMakeLists.txt after the page
# test host target exists. Their Node modules come from scripts/install-deps.sh, not from the build.
set(VESK_PAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")

add_test(NAME page.browser
  COMMAND bash "${VESK_PAGE_DIR}/run-browser-tests.sh" "$<TARGET_FILE:vesk_page_testhost>" "${VESK_PAGE_MODULES}")
set_tests_properties(page.browser PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK vesk_display)

find_program(VESK_XVFB_RUN xvfb-run)
find_program(VESK_IMPORT import)
if(VESK_XVFB_RUN AND VESK_IMPORT)
  add_test(NAME page.view_screenshot
    COMMAND bash "${VESK_PAGE_DIR}/view-screenshot.sh" "$<TARGET_FILE:vesk_page_testhost>")
  set_tests_properties(page.view_screenshot PROPERTIES TIMEOUT 120 RESOURCE_LOCK vesk_display)
endif()
