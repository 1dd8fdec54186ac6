// The shell's bridge script. It runs in every top-frame document of the
// shell's windows, right after the page globals, before the page's scripts.
// Each section below is joined from its own file at build time and runs in a
// guard of its own, so that a failure in one never stops the next. They reach
// the shell through window.__VM_API__.core.invoke.
