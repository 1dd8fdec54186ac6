// The shell's bridge script. It runs in every top-frame document of the
// shell's windows, right after the page globals, before the page's scripts.
// Each section is an independent function that runs at once; they reach the
// shell through window.__VM_API__.core.invoke.
