// The render module: in an ordinary browser it renders the effected loop offline for
// saving. The page's audio engine that drives it is not part of this page yet, so for
// now the module only says what it is and refuses to render.
export const moduleName = 'Kolm Rack render module';

export async function renderLoopFile() {
  throw new Error('The offline loop render is not available in this version of the page.');
}
