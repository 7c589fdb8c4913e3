// A rack screw: a small metal head with its slot at a slant.
export function Screw() {
  return <span className="screw" aria-hidden="true" />;
}
