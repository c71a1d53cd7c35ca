import { MemoryCoworkerBackend, setCoworkerBackend, type CoworkerBackend, type CoworkerRecord, type RecordLike } from "../../../data/collections";

/** A memory store whose every call waits a few milliseconds, so that concurrent writers really interleave. */
export class SlowBackend implements CoworkerBackend {
  readonly inner = new MemoryCoworkerBackend();
  failPutsTo = new Set<string>();

  private async pause(): Promise<void> {
    await new Promise((resolve) => setTimeout(resolve, Math.floor(Math.random() * 4)));
  }
  async all<T extends RecordLike = CoworkerRecord>(collection: string): Promise<T[]> {
    await this.pause();
    return this.inner.all<T>(collection);
  }
  async get<T extends RecordLike = CoworkerRecord>(collection: string, id: string): Promise<T | null> {
    await this.pause();
    return this.inner.get<T>(collection, id);
  }
  async put<T extends RecordLike>(collection: string, record: T): Promise<void> {
    await this.pause();
    if (this.failPutsTo.has(collection)) throw new Error(`store down: ${collection}`);
    return this.inner.put(collection, record);
  }
  async delete(collection: string, id: string): Promise<void> {
    await this.pause();
    return this.inner.delete(collection, id);
  }
  async replaceIf<T extends RecordLike>(collection: string, expected: T | null, record: T): Promise<boolean> {
    await this.pause();
    if (this.failPutsTo.has(collection)) throw new Error(`store down: ${collection}`);
    return this.inner.replaceIf(collection, expected, record);
  }
}

export function installSlowBackend(): SlowBackend {
  const backend = new SlowBackend();
  setCoworkerBackend(backend);
  return backend;
}
