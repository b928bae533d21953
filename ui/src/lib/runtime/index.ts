// The page runtime "@tavro/runtime": how the page reaches the back end. Filled in with the
// runtime's modules; the screens and the generated bindings import only this entry.
export const version = "0.64.0";
