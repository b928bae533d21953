// The page runtime "@tavro/runtime": how the page reaches the back end. The screens and the
// generated bindings import only this entry; loading it starts the runtime (see init.ts).

import { start } from "./init";

export { version, inApp, origin } from "./env";
export { clientId } from "./client";
export { bigintPolicy, bigintOn, encode, decode } from "./codec";
export { ForbiddenError, CommandError, ValidationError } from "./errors";
export { request } from "./request";
export { invoke } from "./invoke";
export { channel, onMenu } from "./events";
export { live, liveWith, type LiveStore } from "./live";
export { wide, type WideShape } from "./wide";
export { t, tc, translate, choice, word, type Params } from "./i18n";
export {
  system,
  windowOp,
  openDialog,
  saveDialog,
  saveFile,
  openExternal,
  notify,
  readClipboard,
  writeClipboard,
  writeClipboardImage,
  type WindowOperation,
  type FileFilter,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from "./operations";
export { print, onPrint } from "./print";
export { showAbout, type About } from "./about";
export { checkForUpdates, type UpdateFound } from "./update";
export { confirm, type ConfirmOptions } from "./confirm";
export {
  assistant,
  mountAssistantPanel,
  applyAssistantEvent,
  type AssistantEvent,
  type AssistantItem,
  type AssistantState,
} from "./assistant";

start();
