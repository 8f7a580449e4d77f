import { defineConfig, type Plugin } from 'vite';
import { cpSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The desktop shell stores exactly these files, under these names; hashes are fixed.
const ENTRY_JS = 'assets/index-CyKXGJA8.js';
const CORE_JS = 'assets/core-DV6XEvTN.js';
const CSS = 'assets/index-DQQhcs7Z.css';

function copyFonts(): Plugin {
  let out = resolve(import.meta.dirname, 'dist');
  const served = new Map<string, string>();
  return {
    name: 'velmora-copy-fonts',
    apply: 'build',
    configResolved(config) {
      out = resolve(config.root, config.build.outDir);
    },
    // Style sheets name the faces by their served paths (/fonts/…); keep those paths and drop the
    // copies Vite would otherwise emit under assets/, so the build stays at its ten files.
    generateBundle(_options, bundle) {
      for (const dir of ['brand', 'fonts']) {
        for (const f of readdirSync(resolve(import.meta.dirname, dir))) {
          if (bundle[`assets/${f}`]) {
            delete bundle[`assets/${f}`];
            served.set(`/assets/${f}`, `/${dir}/${f}`);
          }
        }
      }
    },
    writeBundle() {
      const css = resolve(out, CSS);
      let text = readFileSync(css, 'utf8');
      for (const [from, to] of served) text = text.split(from).join(to);
      writeFileSync(css, text);
    },
    closeBundle() {
      for (const dir of ['brand', 'fonts']) {
        mkdirSync(resolve(out, dir), { recursive: true });
        cpSync(resolve(import.meta.dirname, dir), resolve(out, dir), {
          recursive: true,
          filter: (src) => !/LICENSE/i.test(src),
        });
      }
    },
  };
}

export default defineConfig({
  publicDir: false,
  plugins: [copyFonts()],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  resolve: {
    alias: { react: 'preact/compat', 'react-dom': 'preact/compat' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: ENTRY_JS,
        chunkFileNames: (chunk: { name: string }) => (chunk.name.includes('core') ? CORE_JS : 'assets/[name].js'),
        assetFileNames: (asset: { names?: string[]; name?: string }) =>
          (asset.names ?? [asset.name ?? '']).some((n: string) => n?.endsWith('.css')) ? CSS : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
  },
} as never);
