// The fixture's window: the assistant panel of the page runtime, and the theme the suite picks
// ("light" or "dark" in data-theme of the root element).
import { mountAssistantPanel } from "@tavro/runtime";
import "./page.css";

const panel = document.getElementById("assistant");
if (panel) mountAssistantPanel(panel);
