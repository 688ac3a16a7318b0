// One controller's transactions, one at a time within the process, and what happens to
// the callers waiting behind a controller that stopped answering.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

    // Waits until no other transaction runs (or returns kRefused as above). Callers are
    // let in in the order they came: under a steady load a caller waits for the ones
    // ahead of it, never for an open-ended run of later ones. Every entry but kRefused
    // must be followed by one Leave.
    Entry Enter();
    // Ends the transaction entered with the transport's result: a timeout (no reply, or
    // the request not taken, within the budget) marks the controller unresponsive, any
    // reply marks it answering, other failures leave the mark as it is.
    void Leave(int transportResult);

    bool Unresponsive() const;
    // Callers waiting in Enter for the transaction that runs.
    int Waiting() const;

private:
    struct Waiter {
        std::condition_variable turn;
    };
    // Wakes the first waiter when it may go in.
    void WakeFirst();
    void Remove(Waiter& waiter);

    mutable std::mutex m_lock;
    std::deque<Waiter*> m_queue;  // oldest first; each lives on its caller's stack
    bool m_busy = false;
    bool m_unresponsive = false;
    uint64_t m_timeouts = 0;  // transactions that ended unanswered, ever
};
