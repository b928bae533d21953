// Comma-separated files as a spreadsheet program reads them.

/**
 * One CSV field: quoted when it holds a comma, a quote or a line break. A text that a spreadsheet
 * would read as a formula (it begins with =, +, -, @, a tab or a carriage return) is written
 * with a leading apostrophe, so a page's own title cannot run as one.
 */
export function csvField(value: string): string {
  const safe = /^[=+\-@\t\r]/.test(value) && !/^-?\d+(\.\d+)?$/.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}
