// The product's version in the window's lower right corner, once the native side
// has told it.
export function VersionBadge({ version }) {
  if (!version)
    return null;
  return <div className="version-badge font-mono text-faint">v{version}</div>;
}
