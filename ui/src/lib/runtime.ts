// The page runtime as the shell uses it: the runtime's own functions, plus the few shapes the
// screens want on top of them (a folder chooser, a system alert).
import { openDialog, type FileFilter } from "@tavro/runtime";

export {
  channel,
  checkForUpdates,
  confirm,
  invoke,
  notify,
  onMenu,
  openExternal,
  print,
  saveFile,
  showAbout,
  writeClipboard,
} from "@tavro/runtime";

/** The folder dialog for one folder: its path, or null when cancelled. */
export async function chooseFolder(title: string, startDir: string): Promise<string | null> {
  const picked = await openDialog({ title, directory: true, multiple: false, start_dir: startDir || null });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

/** The file dialog for one file: its path, or null when cancelled. */
export async function chooseFile(title: string, filters: FileFilter[]): Promise<string | null> {
  const picked = await openDialog({ title, multiple: false, filters });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

/** A message in the system's own alert (the web view shows it as a native dialog). */
export async function systemAlert(message: string): Promise<void> {
  window.alert(message);
}
