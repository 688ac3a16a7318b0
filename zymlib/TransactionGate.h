// One controller's transactions, one at a time within the process, and what happens to
// the callers waiting behind a controller that stopped answering.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A transaction that gets no reply within its budget marks the controller unresponsive.
// While it is, every caller that would have to wait behind another transaction is turned
// away at once instead of spending a whole budget of its own, and so is every caller that
// was already waiting when the failure came. One transaction at a time still goes through
// as a probe, with a budget of at most kProbeBudgetMs, so a controller that answers again
// is noticed within that time; any reply clears the state.
class CTransactionGate {
public:
    static constexpr uint32_t kProbeBudgetMs = 10000;

    enum class Entry {
        kRun,      // the controller is answering: run with the full budget
        kProbe,    // the controller is unresponsive: run as the probe
        kRefused,  // turned away: the controller is unresponsive and busy
    };

    // Waits until no other transaction runs (or returns kRefused as above). Every entry
    // but kRefused must be followed by one Leave.
    Entry Enter();
    // Ends the transaction entered with the transport's result: a timeout (no reply, or
    // the request not taken, within the budget) marks the controller unresponsive, any
    // reply marks it answering, other failures leave the mark as it is.
    void Leave(int transportResult);

    bool Unresponsive() const;
    // Callers waiting in Enter for the transaction that runs.
    int Waiting() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_free;
    bool m_busy = false;
    bool m_unresponsive = false;
    int m_waiting = 0;
};
