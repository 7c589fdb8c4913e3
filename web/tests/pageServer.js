// Serves the built page from 127.0.0.1, with the MIME types the plug-in gives its
// files (so the stretch module comes as octet-stream there too). Module scripts need
// http: a file:// page cannot load them.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

const MIME_BY_SUFFIX = [
  ['.html', 'text/html'],
  ['.js', 'text/javascript'],
  ['.css', 'text/css'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.woff2', 'font/woff2'],
  ['.wav', 'audio/wav'],
  ['.json', 'application/json'],
];

const mimeOf = (name) => MIME_BY_SUFFIX.find(([suffix]) => name.endsWith(suffix))?.[1] ?? 'application/octet-stream';

export async function startPageServer(pageDir) {
  const root = path.resolve(pageDir);
  const requests = [];
  const server = createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    // Chromium asks for an icon on its own; the page has none.
    if (pathname === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    requests.push(pathname);
    const file = path.resolve(root, `.${pathname === '/' ? '/plugin.html' : pathname}`);
    try {
      if (!file.startsWith(root + path.sep))
        throw new Error('outside the page');
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': mimeOf(file) });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/plugin.html`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
