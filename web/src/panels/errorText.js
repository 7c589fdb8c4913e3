// The text the error panel shows for whatever a render threw.
export function errorText(error) {
  if (error instanceof Error)
    return `${error.message}\n${error.stack ?? ''}`;
  try {
    return String(error);
  } catch {
    return Object.prototype.toString.call(error);
  }
}
