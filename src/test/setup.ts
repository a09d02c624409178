import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// Waits on conditions get time to spare on a machine busy with other suites.
configure({ asyncUtilTimeout: 10_000 });
