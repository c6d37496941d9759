# The settings page's pure logic, under Vitest (the npm packages come with the page build).
add_test(NAME unit_page.logic
  COMMAND ${PLOVEX_NODE} node_modules/vitest/vitest.mjs run --config vitest.config.ts
  WORKING_DIRECTORY ${PLOVEX_PAGE_DIR})
set_tests_properties(unit_page.logic PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "NO_COLOR=1;CI=1")
