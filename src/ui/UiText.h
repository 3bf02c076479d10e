// Every text the interface shows, in one table, grouped by window. Texts are
// German and shown exactly as written; platform words name ours ("Computer",
// "Dateimanager", "im System"). Texts put together from data (names, model
// errors) are built by the functions at the end.
//
//   button->setText(ui::qtext(ui::text::menu::quit));
#pragma once

#include <QString>

namespace kv::ui {

// The table holds UTF-8 literals; widgets take QString.
inline QString qtext(const char* utf8) {
  // Reads up to the terminating zero and builds a new QString on each call. The decoder has to
  // match the bytes: the "ü" of "Menü" is two bytes in UTF-8, so a Latin-1 conversion would show
  // two wrong characters. The compiler must also keep these plain literals in UTF-8.
  return QString::fromUtf8(utf8);
}

namespace text {

// Inline gives the program one array per text, however many files include this header. They are
// arrays, not pointers, so sizeof counts bytes and the final zero: 11 for this name, though it has
// 10 letters. The other texts spell the name out themselves, so changing it here does not change
// them.
inline constexpr char appName[] = "Kestrovane";
inline constexpr char cancel[] = "Abbrechen";
// Keep the qualification when using this name: with a using-directive for this namespace, a plain
// close would be ambiguous beside the POSIX function.
inline constexpr char close[] = "Schließen";
inline constexpr char ok[] = "OK";

// Tray icon and its menu.
namespace menu {
// TrayIcon sets this as the tooltip of the icon.
inline constexpr char tooltip[] = "Kestrovane";
inline constexpr char statusReady[] = "Kestrovane · Verbunden";
inline constexpr char statusChecking[] = "Kestrovane · Verbindung prüfen";
// The ellipsis is the single character U+2026, not three full stops; code that compares or
// searches these texts has to use the same one.
inline constexpr char openConfiguration[] = "Kestrovane öffnen …";
inline constexpr char openHistory[] = "Verlauf …";
// Same wording as settings::checkForUpdates but a separate constant, so a change here needs the
// same change there.
inline constexpr char checkForUpdates[] = "Nach Updates suchen …";
inline constexpr char openSettings[] = "Einstellungen …";
inline constexpr char quit[] = "Beenden";
// The bottom-bar button that carries the menu when no tray exists.
inline constexpr char menuButton[] = "Menü";
}  // namespace menu

// Configuration window.
namespace configuration {
inline constexpr char title[] = "Kestrovane";
inline constexpr char roleClient[] = "Client";
inline constexpr char roleServer[] = "Druckerserver";
inline constexpr char rolePicker[] = "Rolle auf diesem Computer";
// A text, whereas text::join is the namespace of the join texts; the enclosing scope keeps them
// apart. The same goes for history and settings below.
inline constexpr char join[] = "Verbinden";
inline constexpr char add[] = "Hinzufügen";
inline constexpr char addHelp[] = "Lokalen Drucker zu Kestrovane hinzufügen";
inline constexpr char addNoneHelp[] = "Keine weiteren lokalen Drucker verfügbar";
inline constexpr char history[] = "Verlauf";
inline constexpr char settings[] = "Einstellungen";
inline constexpr char removeTitle[] = "Drucker entfernen?";
inline constexpr char removeConfirm[] = "Entfernen";
// removeMessage() puts this below the printer name when remote is true. The compiler joins the
// adjacent literals without adding anything, so each piece ends in its own space; without it
// "Bereits übergebene" would become one word.
inline constexpr char removeRemoteExplanation[] =
    "Die Verbindung und der Kestrovane-Drucker auf diesem Computer werden entfernt. Bereits "
    "übergebene Aufträge können weitergedruckt werden. Der Originaldrucker bleibt bestehen.";
// The counterpart for remote false. It describes hiding, which can be undone, and points to the
// settings, where settings::showHidden carries the matching wording; the two should stay in step.
inline constexpr char removeLocalExplanation[] =
    "Die Freigaben werden beendet und der Drucker wird in Kestrovane ausgeblendet. Bereits "
    "übergebene Aufträge können weitergedruckt werden. In den Einstellungen kannst du ihn "
    "wieder anzeigen.";
inline constexpr char errorTitle[] = "Kestrovane";
}  // namespace configuration

// Printer lists, rows and their status.
namespace rows {
inline constexpr char clientEmptyTitle[] = "Noch kein Drucker verbunden";
inline constexpr char clientEmptyLine[] = "Verbinde einen Drucker per Code oder QR-Code.";
inline constexpr char serverEmptyTitle[] = "Keine lokalen Drucker";
// Two lines can stand under serverEmptyTitle: this one sends the user to the system settings,
// serverEmptyAddAbove to the program's own add control.
inline constexpr char serverEmptyNoneAvailable[] =
    "Richte einen Drucker in den Systemeinstellungen ein.";
// "Oben" ties the text to the layout: it holds only while the add control sits above the list.
inline constexpr char serverEmptyAddAbove[] = "Füge oben einen lokalen Drucker hinzu.";
inline constexpr char infoHelp[] = "Druckereigenschaften und Füllstände";
inline constexpr char addToSystem[] = "Im System hinzufügen";
inline constexpr char codeAndQr[] = "Code / QR …";
// Names no printer, so it reads the same in every row. renameAccessibleName() builds the text that
// tells the rows apart.
inline constexpr char renameHelp[] = "Drucker umbenennen";
inline constexpr char removeHelp[] = "Drucker entfernen";
inline constexpr char clientLightReady[] = "Verbunden und freigegeben";
// Names the same two conditions as clientLightReady in the other order, so the two strings are not
// equal.
inline constexpr char serverLightReady[] = "Freigegeben und verbunden";
// One text for three conditions joined by "oder"; it does not tell which of them holds.
inline constexpr char serverLightNotReady[] =
    "Nicht freigegeben, pausiert oder Aufmerksamkeit erforderlich";
inline constexpr char shared[] = "Freigegeben";
inline constexpr char onThisComputer[] = "Auf diesem Computer";
// Client row status, in the order of the rule that picks one.
inline constexpr char statusSystemSetup[] = "Einmalig im System hinzufügen …";
// "Wiederhergestellt" presupposes an earlier connection, which statusWaiting does not.
inline constexpr char statusReconnecting[] = "Verbindung wird wiederhergestellt …";
inline constexpr char statusWaiting[] = "Wartet auf Verbindung …";
inline constexpr char statusPaused[] = "Druckausgabe pausiert";
inline constexpr char statusInPrintDialog[] = "Im Druckdialog verfügbar";
inline constexpr char statusSettingUp[] = "Wird eingerichtet …";
}  // namespace rows

// Share, join and invitation sheets.
namespace share {
inline constexpr char title[] = "Drucker freigeben";
inline constexpr char subtitle[] =
    "Gekoppelte Geräte dürfen an diesen Drucker senden. Dieser Computer muss dafür "
    "eingeschaltet bleiben und Kestrovane ausführen.";
inline constexpr char printer[] = "Drucker";
inline constexpr char nameElsewhere[] = "Name am anderen Ort";
// Needs no line breaks of its own when shown in a ShieldNote, which wraps its text and treats it
// as plain text.
inline constexpr char note[] =
    "Nur Geräte mit deinem Verbindungscode können diesen Drucker nutzen.";
inline constexpr char create[] = "Verbindungscode erstellen";
}  // namespace share

namespace join {
inline constexpr char title[] = "Einen Drucker verbinden";
// The ten minutes and the single use are fixed words, not derived from a value.
// invitation::instructions states them too, so a change to the rule has to reach both texts.
inline constexpr char subtitle[] =
    "Füge den Verbindungscode vom freigebenden Computer ein. Der Code ist zehn Minuten gültig "
    "und kann einmal verwendet werden.";
inline constexpr char code[] = "Verbindungscode";
inline constexpr char readQr[] = "QR-Code aus Zwischenablage";
inline constexpr char note[] =
    "Der Code enthält den Schlüssel zur Verbindung. Teile ihn nur mit dem vorgesehenen Gerät.";
inline constexpr char connect[] = "Verbinden";
// The wording fits a clipboard without a picture as well as a picture in which no code can be
// read.
inline constexpr char noQrCode[] = "Kein lesbarer QR-Code in der Zwischenablage.";
}  // namespace join

namespace invitation {
inline constexpr char title[] = "Bereit für den anderen Computer.";
inline constexpr char instructions[] =
    "Öffne dort Kestrovane → Drucker verbinden und füge diesen Code ein. Einmal verwendbar, "
    "zehn Minuten gültig.";
inline constexpr char qrAccessible[] = "QR-Code für diese Verbindung";
// Tells the user that the picture gives the same access as the text code, so the warning in
// join::note applies to both.
inline constexpr char note[] =
    "Nur mit dem vorgesehenen Gerät teilen. Der QR-Code enthält dieselben Zugangsdaten.";
inline constexpr char copy[] = "Code kopieren";
inline constexpr char copied[] = "Kopiert";
}  // namespace invitation

// Rename and add-printer sheets.
namespace rename {
// Same wording as rows::renameHelp, kept as its own constant.
inline constexpr char title[] = "Drucker umbenennen";
inline constexpr char placeholder[] = "Name in Kestrovane";
inline constexpr char save[] = "Speichern";
}  // namespace rename

namespace addPrinter {
inline constexpr char title[] = "Drucker hinzufügen";
inline constexpr char line[] = "Wähle einen auf diesem Computer eingerichteten Drucker.";
}  // namespace addPrinter

// Printer information popover and badges.
namespace info {
inline constexpr char loading[] = "Druckereigenschaften werden geladen …";
inline constexpr char duplex[] = "Beidseitig";
inline constexpr char supported[] = "Unterstützt";
inline constexpr char oneSidedOnly[] = "Nur einseitig";
inline constexpr char notReported[] = "Nicht gemeldet";
inline constexpr char color[] = "Farbe";
inline constexpr char monochrome[] = "Schwarzweiß";
inline constexpr char media[] = "Papierformate";
// Begins with a space because mediaCountText() appends it directly to the number: 12 becomes "12
// Formate im Druckdialog".
inline constexpr char mediaCountSuffix[] = " Formate im Druckdialog";
inline constexpr char suppliesHeading[] = "Gemeldete Füllstände";
inline constexpr char noSupplies[] = "Dieser Drucker meldet derzeit keine Füllstände.";
inline constexpr char suppliesFooter[] = "Vom System gemeldet.";
inline constexpr char levelUnknown[] = "Unbekannt";
// The leading space belongs to the German way of writing percentages, so 7 becomes "7 %". The text
// is appended, not passed through QString::arg(), so the sign needs no escaping.
inline constexpr char percentSuffix[] = " %";
inline constexpr char printing[] = "Druckt gerade …";
inline constexpr char printingHelp[] = "Aktuelle Statusmeldung des Drucksystems";
// Names the printer as the source, so it makes sense when read out without the badge around it.
inline constexpr char printingAccessible[] = "Drucker meldet: druckt gerade";
}  // namespace info

// History window and job detail.
namespace history {
inline constexpr char title[] = "Verlauf";
inline constexpr char emptyTitle[] = "Noch keine Aufträge";
inline constexpr char emptyDescription[] =
    "Hier erscheint der Status deiner übertragenen Druckaufträge.";
// An ordinary word, so a job whose real title is "Dokument" looks the same as one shown with this
// text.
inline constexpr char untitled[] = "Dokument";
// Ends in a space so that a name can follow directly: "Von: " and "Büro" give "Von: Büro".
inline constexpr char fromPrefix[] = "Von: ";
inline constexpr char senderUnknown[] = "Absender unbekannt";
inline constexpr char noSenderComputer[] =
    "Für diesen Auftrag ist kein Absender-Computer hinterlegt.";
inline constexpr char incoming[] = "Eingehend";
inline constexpr char outgoing[] = "Ausgehend";
inline constexpr char directionUnknown[] = "Richtung unbekannt";
inline constexpr char direction[] = "Richtung";
inline constexpr char sender[] = "Absender";
inline constexpr char unknown[] = "Unbekannt";
inline constexpr char senderComputer[] = "Absender-Computer";
inline constexpr char lastReport[] = "Letzte Rückmeldung";
}  // namespace history

// Settings window.
namespace settings {
inline constexpr char title[] = "Einstellungen";
inline constexpr char updatesHeader[] = "Softwareupdates";
inline constexpr char automaticUpdates[] = "Automatisch nach Updates suchen";
inline constexpr char checkForUpdates[] = "Nach Updates suchen …";
// Under the greyed update controls: why they are greyed.
inline constexpr char updatesByPackageManager[] =
    "Updates kommen über die Paketverwaltung des Systems.";
inline constexpr char updatesNote[] =
    "Neue Versionen werden vor der Installation angezeigt. Laufende Druckübertragungen vor "
    "einem Neustart abschließen.";
inline constexpr char generalHeader[] = "Allgemein";
inline constexpr char senderName[] = "Absendername";
// Tells the user which two names reach the recipient. Sending further data about the sender would
// make this text incomplete.
inline constexpr char senderNote[] =
    "Dieser Name und der Computername werden dem Empfänger bei neuen Druckaufträgen angezeigt.";
inline constexpr char retention[] = "Verlauf aufbewahren";
// The three periods are labels only. The number of days is not read from the text, so a changed
// period needs its label changed as well.
inline constexpr char days7[] = "7 Tage";
inline constexpr char days30[] = "30 Tage";
inline constexpr char days90[] = "90 Tage";
// A statement about stored data: contents go after a confirmed handover, and four details stay.
// Code that keeps more in the history, or keeps documents longer, has to change this text too.
inline constexpr char retentionNote[] =
    "Dokumentdaten werden nach bestätigter Übergabe automatisch entfernt. Im Verlauf bleiben "
    "Dokumentname, Absender, Zeitpunkt und Status.";
inline constexpr char showHidden[] = "Ausgeblendete Drucker wieder anzeigen";
inline constexpr char connectionsHeader[] = "Verbindungen";
inline constexpr char acceptJobs[] = "Druckaufträge annehmen";
inline constexpr char revoke[] = "Freigabe widerrufen";
inline constexpr char testConnection[] = "Verbindung ohne Drucken prüfen";
inline constexpr char retryInstallation[] = "Druckereinrichtung wiederholen";
inline constexpr char aboutHeader[] = "Über Kestrovane";
inline constexpr char licenses[] = "Lizenzen und Quellcode";
inline constexpr char diagnosisHeader[] = "Diagnose";
inline constexpr char checkRelays[] = "Verbindung prüfen";
inline constexpr char connected[] = "Kestrovane ist verbunden.";
inline constexpr char waiting[] = "Kestrovane wartet auf eine Verbindung.";
}  // namespace settings

// Open-source notices.
namespace notices {
// ThirdPartyLicenseView uses this twice, as the window title and as the heading inside the sheet.
inline constexpr char title[] = "Open-Source-Komponenten";
// Says that the source comes with the program as an archive; the sheet enables its reveal button
// only when it finds that file.
inline constexpr char intro[] =
    "Die verwendeten Komponenten behalten ihre jeweiligen Lizenzen. Der zugehörige Quellcode "
    "und die Bauanleitung liegen der App als Archiv bei.";
inline constexpr char reveal[] = "Quellcodepaket im Dateimanager anzeigen";
inline constexpr char done[] = "Fertig";
// loadNotices() returns this in place of the file's content, so a caller can recognise a failure
// only by comparing with this text.
inline constexpr char loadFailed[] = "Die Lizenzhinweise konnten nicht geladen werden.";
}  // namespace notices

}  // namespace text

// Texts put together at run time.
// "<name> umbenennen", the accessible name of a row's rename button.
QString renameAccessibleName(const QString& printerName);
// "<name> entfernen", the accessible name of a row's remove button.
QString removeAccessibleName(const QString& printerName);
// The remove alert's message: the name, an empty line, the explanation.
QString removeMessage(const QString& printerName, bool remote);
// "12 Formate im Druckdialog".
QString mediaCountText(qsizetype count);
// "7 %".
QString percentText(int percent);

}  // namespace kv::ui
