#include "TransactionGate.h"

#include "ZymInterface.h"

CTransactionGate::Entry CTransactionGate::Enter() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_busy && m_unresponsive) {
        return Entry::kRefused;
    }
    while (m_busy) {
        ++m_waiting;
        m_free.wait(lock);
        --m_waiting;
        // The transaction waited behind failed: this one would wait a budget of its own.
        if (m_unresponsive) {
            return Entry::kRefused;
        }
    }
    m_busy = true;
    return m_unresponsive ? Entry::kProbe : Entry::kRun;
}

void CTransactionGate::Leave(int transportResult) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = false;
        if (transportResult == kTransportNoReply || transportResult == kTransportNotWritten) {
            m_unresponsive = true;
        } else if (transportResult >= 0) {
            m_unresponsive = false;
        }
    }
    m_free.notify_all();
}

bool CTransactionGate::Unresponsive() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_unresponsive;
}

int CTransactionGate::Waiting() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting;
}
