import { defineConfig } from "vitest/config";

// The page's unit tests live with the project's other unit tests.
export default defineConfig({
  test: {
    dir: "../tests/unit/page",
    include: ["**/*.test.ts"],
    globals: true,
    environment: "node",
  },
});
