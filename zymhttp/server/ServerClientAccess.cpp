// The server's side of client admission: the AllowedClients setting and the exposure
// warnings.
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "SitePassword.h"

// Parses AllowedClients and logs each entry the parser left out, a fallback to loopback only, and
// what ends up admitted. It then installs the log callback before the list, both writing through
// m_errorLog.
void CBaseHttpProxyServer::ReadAllowedClients() {
    std::string setting;
    CConfigFile::Instance().GetValue(settings::kAllowedClients, setting);
    ClientAllowlist allowlist = ClientAllowlist::Parse(setting);
    for (const std::string& rejected : allowlist.Rejected()) {
        m_errorLog.WriteLog(kLogWarning, "AllowedClients: left out [%s].\n", rejected.c_str());
    }
    if (allowlist.FellBackToLoopback()) {
        m_errorLog.WriteLog(kLogWarning, "AllowedClients: no usable entry; only this host is admitted.\n");
    }
    m_errorLog.WriteLog(kLogInformational, "Clients admitted: %s\n", allowlist.Describe().c_str());
    m_clientAdmission.SetLog(
        [this](int level, const std::string& line) { m_errorLog.WriteLog(level, "%s", line.c_str()); });
    m_clientAdmission.SetAllowlist(std::move(allowlist));
}

bool CBaseHttpProxyServer::SiteLoginRequired() const {
    // A login counts as required whenever the password record in the state directory is non-empty;
    // the file is read again on every call.
    return !ReadPasswordRecord(SitePasswordPath(m_stateDirectory)).empty();
}

std::vector<std::string> CBaseHttpProxyServer::ExposureWarnings() const {
    // Reads the allowlist snapshot installed by the last ReadAllowedClients, together with the
    // binding read with it.
    return ::ExposureWarnings(m_bindingAddress, *m_clientAdmission.Allowlist(), SiteLoginRequired());
}

void CBaseHttpProxyServer::LogExposure() {
    for (const std::string& warning : ExposureWarnings()) {
        // One warning line per exposed service; nothing is written when the binding is loopback or
        // only this host is admitted.
        m_errorLog.WriteLog(kLogWarning, "%s\n", warning.c_str());
    }
}
