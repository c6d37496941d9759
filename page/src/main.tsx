import { createRoot } from "react-dom/client";
import "@fontsource-variable/geist";
import "./styles.css";
import { App } from "./App";
import { invoke } from "./ipc";
import { createStore } from "./store";

createRoot(document.getElementById("root")!).render(<App store={createStore(invoke)} />);
