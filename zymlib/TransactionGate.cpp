/*
 * One mutex guards a FIFO of waiters that live on their callers' stacks, and each waiter has its
 * own condition variable. Because of that, Leave can wake only the head of the queue, or wake
 * every waiter after a timeout. m_timeouts works as a generation count: a waiter compares it with
 * the value it saw on entry to learn that a transaction failed while it waited.
 */
#include "TransactionGate.h"

#include <algorithm>

#include "ZymInterface.h"

CTransactionGate::Entry CTransactionGate::Enter() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_busy && m_unresponsive) {
        return Entry::kRefused;
    }
    if (m_busy || !m_queue.empty()) {
        Waiter me;
        const uint64_t timeoutsSeen = m_timeouts;
        m_queue.push_back(&me);
        for (;;) {
            me.turn.wait(lock);
            // The transaction waited behind failed, or the controller is being probed:
            // this one would wait a budget of its own.
            if (m_timeouts != timeoutsSeen || (m_busy && m_unresponsive)) {
                Remove(me);
                return Entry::kRefused;
            }
            if (!m_busy && m_queue.front() == &me) {
                break;
            }
        }
        m_queue.pop_front();
    }
    m_busy = true;
    return m_unresponsive ? Entry::kProbe : Entry::kRun;
}

void CTransactionGate::Leave(int transportResult) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_busy = false;
    if (transportResult == kTransportNoReply || transportResult == kTransportNotWritten) {
        m_unresponsive = true;
        ++m_timeouts;
        // Everybody waiting is turned away.
        for (Waiter* waiter : m_queue) {
            // Notified waiters stay queued. Each one sees the changed m_timeouts, takes itself out
            // through Remove and returns kRefused.
            waiter->turn.notify_one();
        }
        return;
    }
    if (transportResult >= 0) {
        m_unresponsive = false;
    }
    WakeFirst();
}

void CTransactionGate::WakeFirst() {
    if (!m_busy && !m_queue.empty()) {
        m_queue.front()->turn.notify_one();
    }
}

void CTransactionGate::Remove(Waiter& waiter) {
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &waiter));
    // The one behind may be first now.
    WakeFirst();
}

bool CTransactionGate::Unresponsive() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_unresponsive;
}

int CTransactionGate::Waiting() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_queue.size());
}
