/*
 * Serves one attachment of a controller on its own device socket. Start listens, starts an accept
 * thread and, for an announced attachment, writes an entry file naming the device. The accept
 * thread gives each connection its own thread and driver session and keeps the connections in a
 * list guarded by m_mutex. Finished connections are joined and dropped when the next client
 * connects. Stop signals the shared stop pipe, which ends the accept loop and every connection's
 * wait. It joins all threads, then removes the socket file and the entry.
 */
#include "DeviceServer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DeviceChannel.h"
#include "DriverSession.h"
#include "PlatformPaths.h"

namespace zymsim {

namespace {
// The maker's PCI vendor id, which the service looks for in entry names.
constexpr const char kVendorText[] = "VEN_1D5A";
}  // namespace

CDeviceServer::CDeviceServer(std::shared_ptr<CController> controller, const Attachment& attachment,
                             bool announce)
    : m_controller(std::move(controller)), m_attachment(attachment) {
    // An empty m_entryPath marks an attachment that is not announced; Start and Stop both check
    // for it.
    m_socketPath = platform::DevicePath(AttachmentDeviceName(attachment));
    if (announce) {
        m_entryPath =
            platform::JoinPath(platform::GetDeviceRoot(), InterfaceEntryName(m_controller->Profile()));
    }
}

CDeviceServer::~CDeviceServer() {
    Stop();
}

std::string CDeviceServer::InterfaceEntryName(const ControllerProfile& profile) {
    // The port is written in decimal with no padding, so port 12 ends in &SUBSYS_12.
    return std::string("PCI#") + kVendorText + "&DEV_" + profile.ModelDigits() + "&SUBSYS_" +
           std::to_string(profile.port);
}

bool CDeviceServer::Start(std::string& error) {
    if (!ListenAt(m_socketPath, m_listener, m_socketIdentity, error)) {
        return false;
    }
    // Set before the thread starts so that Stop, including the call on the failure path below,
    // tears everything down.
    m_started = true;
    m_acceptThread = std::thread(&CDeviceServer::AcceptLoop, this);
    if (m_entryPath.empty()) {
        return true;
    }
    // Announced last, so whoever reacts to the entry finds the socket ready.
    std::ofstream entry(m_entryPath, std::ios::trunc);
    // The file is truncated, so a stale entry at the same path is overwritten with the device name
    // and a newline.
    entry << AttachmentDeviceName(m_attachment) << "\n";
    // Checked after the write, so a failed open and a failed write are both caught; Stop then
    // removes the entry along with the listener and thread.
    if (!entry) {
        error = "cannot create " + m_entryPath;
        Stop();
        return false;
    }
    return true;
}

void CDeviceServer::Stop() {
    if (!m_started) {
        return;
    }
    m_started = false;
    m_stop.Signal();
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    // The accept thread is already joined, so nothing can add to the list. It is swapped out under
    // the lock and joined outside it.
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections) {
        // Each Serve also waits on the stop pipe, so these joins return once any request being
        // handled is answered.
        connection->thread.join();
    }
    // The listener is closed only after every thread using the stop pipe and sockets has ended.
    m_listener.Reset();
    RemoveIfOurs(m_socketPath, m_socketIdentity);
    if (!m_entryPath.empty()) {
        // Errors, such as an entry already gone, are ignored.
        std::error_code ignored;
        std::filesystem::remove(m_entryPath, ignored);
    }
}

void CDeviceServer::AcceptLoop() {
    while (WaitReadable(m_listener.Get(), m_stop.ReadEnd(), -1) == 1) {
        CFd fd = AcceptFrom(m_listener);
        if (!fd.IsOpen()) {
            continue;
        }
        // Reaping happens only on a new accept, so finished connections stay in the list until the
        // next client or Stop.
        ReapFinished();
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        // The reference stays valid after the unique_ptr moves into the list. The thread is
        // assigned while the lock is held, so every entry is complete whenever the list is read
        // under the lock.
        Connection& ref = *connection;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(std::move(connection));
        ref.thread = std::thread(&CDeviceServer::Serve, this, std::ref(ref));
    }
}

void CDeviceServer::ReapFinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        // finished is set as Serve's last step, so this join returns at once.
        if ((*it)->finished) {
            (*it)->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void CDeviceServer::Serve(Connection& connection) {
    // One session per connection, so assembled frames and queued replies belong to a single open
    // device.
    std::unique_ptr<IDriverSession> session = MakeDriverSession(*m_controller, m_attachment);
    std::vector<uint8_t> buffer(platform::kDeviceChannelMaxRecord);
    while (WaitReadable(connection.fd.Get(), m_stop.ReadEnd(), -1) == 1) {
        long received = ReceiveRecord(connection.fd.Get(), buffer);
        if (received <= 0) {
            break;
        }
        platform::DeviceRequest request;
        platform::DeviceReply reply;
        // An oversized or undecodable record gets an invalid-parameter reply and the connection
        // stays open.
        if (static_cast<size_t>(received) > buffer.size() ||
            !platform::DecodeDeviceRequest(buffer.data(), static_cast<size_t>(received), request)) {
            reply.error = platform::kErrorInvalidParameter;
        } else {
            reply = session->Handle(request);
        }
        std::vector<uint8_t> record = platform::EncodeDeviceReply(reply);
        if (!SendRecord(connection.fd.Get(), record.data(), record.size())) {
            break;
        }
    }
    // The socket is closed here rather than at reaping time, so the client sees the end at once.
    // finished comes last because ReapFinished joins as soon as it is set.
    connection.fd.Reset();
    connection.finished = true;
}

}  // namespace zymsim
