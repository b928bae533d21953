// The page's entry: the runtime first (its error listeners, print hooks and event loop start
// before any screen), then the application mounted into #app.
import "@tavro/runtime";
import { mount } from "svelte";
import App from "./App.svelte";
import "./app.css";

mount(App, { target: document.getElementById("app")! });
