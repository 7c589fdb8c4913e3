// The page's local storage, read and written without ever throwing: a web view may
// refuse storage, be out of space or have none at all. Reads of a missing or
// unreadable key give null; a write that fails is dropped and reported as false.
export function createLocalStore(host = globalThis) {
  const storage = () => {
    try {
      return host.localStorage ?? null;
    } catch {
      return null;
    }
  };

  return {
    available: () => storage() !== null,
    read(key) {
      try {
        return storage()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    write(key, text) {
      try {
        const s = storage();
        if (!s)
          return false;
        s.setItem(key, text);
        return true;
      } catch {
        return false;
      }
    },
    remove(key) {
      try {
        storage()?.removeItem(key);
      } catch {
        // Nothing to keep: a key that cannot be removed stays as it was.
      }
    },
  };
}

export const localStore = createLocalStore();
