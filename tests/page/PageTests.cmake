# Browser tests of the page bridge; included from tests/platform/CMakeLists.txt after the page
# test host target exists.
set(VESK_PAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(VESK_PAGE_NODE "${CMAKE_CURRENT_BINARY_DIR}/page-node")

find_program(VESK_NPM npm)
if(VESK_NPM)
  # playwright-core from the npm registry, exactly as locked; no install scripts, no browser.
  add_custom_command(
    OUTPUT "${VESK_PAGE_NODE}/node_modules/.package-lock.json"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_PAGE_NODE}"
    COMMAND ${CMAKE_COMMAND} -E copy "${VESK_PAGE_DIR}/package.json" "${VESK_PAGE_DIR}/package-lock.json"
            "${VESK_PAGE_NODE}/"
    COMMAND ${VESK_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
    WORKING_DIRECTORY "${VESK_PAGE_NODE}"
    DEPENDS "${VESK_PAGE_DIR}/package.json" "${VESK_PAGE_DIR}/package-lock.json"
    COMMENT "Installing playwright-core for the page tests")
  add_custom_target(vesk_page_node ALL DEPENDS "${VESK_PAGE_NODE}/node_modules/.package-lock.json")

  add_test(NAME page.browser
    COMMAND bash "${VESK_PAGE_DIR}/run-browser-tests.sh" "$<TARGET_FILE:vesk_page_testhost>"
            "${VESK_PAGE_NODE}/node_modules")
  set_tests_properties(page.browser PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK vesk_display)
endif()

find_program(VESK_XVFB_RUN xvfb-run)
find_program(VESK_IMPORT import)
if(VESK_XVFB_RUN AND VESK_IMPORT)
  add_test(NAME page.view_screenshot
    COMMAND bash "${VESK_PAGE_DIR}/view-screenshot.sh" "$<TARGET_FILE:vesk_page_testhost>")
  set_tests_properties(page.view_screenshot PROPERTIES TIMEOUT 120 RESOURCE_LOCK vesk_display)
endif()
