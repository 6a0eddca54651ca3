// Process-wide state: what a component keeps for the life of the process (a thread slot, a store's cached
// record, an injected clock), registered here by the component that owns it so that tests can put it back
// as a fresh process has it.
#pragma once

namespace tovik::core {

// The kinds of process-wide state, in the order they are put back: first the threads that use the rest
// stop; then what a program that starts again has anew (stores' cached records, in-memory flags and slots),
// reading its files again on first use; then what a test sets up (clocks, zone, CA file, service addresses,
// model sources, hooks) is the real thing again.
enum class ProcessState { Threads, Stores, SetUps };

// Registers how one piece of state of `kind` goes back to how a fresh process has it. Called once per piece
// from the piece's own file while statics are initialised
// (`const bool registered = core::register_process_state(...);`); answers true.
bool register_process_state(ProcessState kind, void (*put_back)());

// Puts back every registered piece whose kind comes up to `last`, kind by kind in ProcessState's order:
// `Stores` is the program starting again over the same data folder (the set-ups stay), `SetUps` a fresh
// process. For tests; no other thread may be inside a piece meanwhile.
void put_back_process_state(ProcessState last);

}  // namespace tovik::core
