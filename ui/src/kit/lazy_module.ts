// A module the first page does without (the terminal widget, the editor),
// fetched on first use. Once it is in, its users get it at once, so what they
// do with it is synchronous from then on, as if it had been imported.
export interface LazyModule<M> {
  // The module, once loaded.
  current(): M | null;
  load(): Promise<M>;
  // `use` runs with the module: now when it is loaded, else once it is.
  with(use: (module: M) => void): void;
}

export function lazyModule<M>(fetch: () => Promise<M>): LazyModule<M> {
  let loaded: M | null = null;
  let loading: Promise<M> | null = null;
  const load = () =>
    (loading ??= fetch().then(
      (module) => (loaded = module),
      (error: unknown) => {
        // A failed fetch (a build replaced under a running page) may be tried again.
        loading = null;
        throw error;
      },
    ));
  return {
    current: () => loaded,
    load,
    with(use) {
      if (loaded) use(loaded);
      else void load().then(use, () => {});
    },
  };
}
