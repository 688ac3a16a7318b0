/*
 * Renders the outbox as HTML, one block per mail up to kListedOutboxMails, followed by the form
 * that posts the grouping window to MAILGROUPING. Each mail's block carries two small POST forms
 * to MAILOUTBOX. Their hidden field and button value are the fields HandleOutboxAction reads.
 * Every text taken from a mail goes through Html or Shown. The next-attempt time shown follows the
 * outbox order, not each mail's own time.
 */
#include "OutboxPageSection.h"

#include "CStrUtil.h"
#include "MailOutbox.h"

namespace {

std::string Html(std::string_view text) {
    return CStrUtil::HtmlEscape(text);
}

// Long texts are shown cut, so fifteen mails never crowd the page past the site's answer size.
std::string Shown(const std::string& text, size_t most) {
    if (text.size() <= most) {
        return Html(text);
    }
    // Cut before escaping, so an escape sequence is never split; the count is in bytes of the raw
    // text, and "..." marks the cut.
    return Html(text.substr(0, most)).append("...");
}

constexpr size_t kShownSubject = 160;
constexpr size_t kShownLabelSubject = 60;
constexpr size_t kShownReason = 300;
constexpr size_t kShownRecipients = 600;

// Shared by both tables; the fixed layout, together with the value cell's overflow-wrap, keeps
// long unbroken texts inside the page width.
const char* const kTableStart =
    "<table width=\"98%\" border=\"1\" cellspacing=\"0\" cellpadding=\"4\" align=\"center\" "
    "bordercolor=\"#A0A0A0\" style=\"border-collapse: collapse; margin-top: 6px; table-layout: fixed\">\r\n";

// label is inserted as given (the grouping row passes markup), while valueHtml must already be
// escaped by the caller.
std::string Row(const std::string& label, const std::string& valueHtml) {
    std::string row = "<tr bgcolor=\"#FFFFDB\"><td class=\"content\" width=\"35%\">";
    row.append(label).append("</td><td class=\"content\" style=\"overflow-wrap: anywhere\">");
    row.append(valueHtml).append("</td></tr>\r\n");
    return row;
}

std::string StateText(const OutboxEntry& entry) {
    switch (entry.state) {
        case OutboxState::kWaiting:
            return "Waiting for another attempt";
        case OutboxState::kFailed:
            return "Failed: refused by the mail server";
        case OutboxState::kExpired:
            return "Failed: not delivered within 24 hours";
    }
    // Reached only for a state value outside the three cases, which shows an empty cell.
    return "";
}

// The button's name and value carry the action and the hidden field carries the mail number. The
// aria-label repeats both, with a shorter cut of the subject.
std::string ActionButton(const OutboxEntry& entry, const char* action, const char* label) {
    const std::string number = std::to_string(entry.number);
    std::string form = "<form method=\"POST\" action=\"MAILOUTBOX\" style=\"display: inline\">";
    form.append("<input type=\"hidden\" name=\"").append(kOutboxMailField).append("\" value=\"");
    form.append(number).append("\">");
    form.append("<button type=\"submit\" name=\"").append(kOutboxActionField).append("\" value=\"");
    form.append(action).append("\" aria-label=\"").append(label).append(" mail ").append(number).append(": ");
    form.append(Shown(entry.mail.subject, kShownLabelSubject))
        .append("\">")
        .append(label)
        .append("</button></form>");
    return form;
}

}  // namespace

std::string BuildOutboxSection(const std::vector<OutboxEntry>& entries, const std::string& groupMinutes,
                               int64_t now) {
    std::string html = kTableStart;
    html.append(
        "<tr bgcolor=\"#DCDCDC\"><td colspan=\"2\" class=\"bcontent\" id=\"OUTBOX\"><img src=\"dot.gif\" "
        "width=\"6\" height=\"5\" alt=\"\"> Alert Mail Outbox</td></tr>\r\n");
    // An empty outbox still gets its heading and this one line, and the grouping form below is
    // always shown.
    if (entries.empty()) {
        html.append(
            "<tr bgcolor=\"#FFFFDB\"><td colspan=\"2\" class=\"content\">No alert mail is "
            "waiting.</td></tr>\r\n");
    }
    // A waiting mail goes after the waiting ones before it, never earlier.
    int64_t queueTime = 0;
    size_t listed = 0;
    for (const OutboxEntry& entry : entries) {
        std::string next = "-";
        if (entry.state == OutboxState::kWaiting) {
            // A running maximum over the waiting mails in list order. With waiting mails due at
            // 100 and then 50, the second is shown due at 100. Failed and expired mails show "-"
            // and leave it unchanged.
            queueTime = std::max(queueTime, entry.nextAttempt);
            // Any time already reached shows "now" instead of a clock time.
            next = queueTime <= now ? "now" : OutboxTimeText(queueTime);
        }
        // Checked after the running time is updated. The sixteenth entry prints the count of the
        // rest, entries.size() minus 15, and ends the loop, so 20 mails give "5 more mails".
        if (listed++ == kListedOutboxMails) {
            html.append("<tr bgcolor=\"#FFFFDB\"><td colspan=\"2\" class=\"content\">")
                .append(std::to_string(entries.size() - kListedOutboxMails))
                .append(
                    " more mails are in the outbox; they are listed as the ones above leave "
                    "it.</td></tr>\r\n");
            break;
        }
        const std::string number = std::to_string(entry.number);
        html.append("<tr bgcolor=\"#F0F0FF\"><td colspan=\"2\" class=\"content\" id=\"OUTBOX-MAIL-")
            .append(number)
            .append("\"><b>")
            .append(Shown(entry.mail.subject, kShownSubject))
            .append("</b></td></tr>\r\n");
        html.append(Row("Recipients", Shown(RecipientListText(entry.mail.recipients), kShownRecipients)));
        html.append(Row("State", StateText(entry)));
        html.append(Row("Attempts", std::to_string(entry.attempts)));
        html.append(Row("Next Attempt", Html(next)));
        html.append(Row("Last Reason", Shown(entry.reason, kShownReason)));
        html.append(Row("Action", ActionButton(entry, "RETRY", "Retry Now") + " " +
                                      ActionButton(entry, "DISCARD", "Discard")));
    }
    html.append("</table>\r\n");

    html.append("<form method=\"POST\" action=\"MAILGROUPING\">\r\n").append(kTableStart);
    html.append(
        "<tr bgcolor=\"#DCDCDC\"><td colspan=\"2\" class=\"bcontent\"><img src=\"dot.gif\" width=\"6\" "
        "height=\"5\" alt=\"\"> Grouped Repeats</td></tr>\r\n");
    // maxlength 4 matches the four digits HandleGroupingSetting accepts; the current value is
    // escaped into the value attribute.
    html.append(Row("<label for=\"GROUPMINUTES\">Group Repeated Events (Minutes, 0 = Off)</label>",
                    std::string("<input type=\"text\" name=\"") + kGroupMinutesField +
                        "\" id=\"GROUPMINUTES\" size=\"6\" maxlength=\"4\" inputmode=\"numeric\" value=\"" +
                        Html(groupMinutes) + "\">"));
    html.append(
        "<tr bgcolor=\"#FFFFDB\"><td colspan=\"2\" class=\"content\">The first event of a kind (controller, "
        "type and code) is mailed at once; its repeats within that many minutes go out together as one mail "
        "with their count when the time is up. Log lines and traps stay one per event.</td></tr>\r\n");
    // The confirmation checkbox belongs to this form only; the outbox buttons post without it.
    html.append(
        "<tr bgcolor=\"#FFFFDB\"><td colspan=\"2\" class=\"content\"><label><input type=\"checkbox\" "
        "name=\"CFM\" value=\"1\"><font color=\"#CC0000\">Confirm The Operation</font></label> "
        "<input type=\"submit\" value=\"Submit\"></td></tr>\r\n");
    html.append("</table>\r\n</form>\r\n");
    return html;
}
