/*
 * Builds PowerShell command texts, passing caller text through ps_quote so that a quote in it does
 * not end the literal.
 */
#include "platform/powershell_scripts.hpp"

#include "platform/powershell_quote.hpp"

namespace varnok {

std::string clipboard_get_script() { return "Get-Clipboard"; }

// The surrounding apostrophes belong here because ps_quote adds none: it's becomes 'it''s'.
std::string clipboard_set_script(const std::string& text) { return "Set-Clipboard '" + ps_quote(text) + "'"; }

std::string notification_script(const std::string& title, const std::string& message) {
  return "Add-Type -AssemblyName System.Windows.Forms; $notify = New-Object System.Windows.Forms.NotifyIcon; "
         "$notify.Icon = [System.Drawing.SystemIcons]::Information; $notify.Visible = $true; "
         "$notify.ShowBalloonTip(3000, '" +
         ps_quote(title) + "', '" + ps_quote(message) + "', [System.Windows.Forms.ToolTipIcon]::None)";
}

}  // namespace varnok
