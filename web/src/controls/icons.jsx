// Symbols the system fonts do not all carry, drawn instead: the power sign and the
// wide plus.
export function PowerIcon() {
  return (
    <svg className="icon" viewBox="0 0 12 12" width="11" height="11" aria-hidden="true">
      <path d="M 3.6 3.2 A 4 4 0 1 0 8.4 3.2" fill="none" stroke="currentColor" strokeWidth="1.5"
        strokeLinecap="round" />
      <path d="M 6 1.2 L 6 5.6" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

export function PlusIcon() {
  return (
    <svg className="icon" viewBox="0 0 12 12" width="16" height="16" aria-hidden="true">
      <path d="M 6 1.5 L 6 10.5 M 1.5 6 L 10.5 6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}
