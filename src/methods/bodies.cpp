// The 13 method bodies. Each reads as the numbered steps of its procedure:
// `MustEnd()` is the abort check after a builtin, `Publish()` the publication of
// the locals before a dialog.
#include "methods/bodies.h"

#include "component/bit_shift.h"
#include "component/catalogue.h"
#include "component/record_index.h"

namespace tvx::methods {
namespace {

using host::Variant;

// Analog-output reference sites (line, collection column, member column).
constexpr eval::MethodSite kLoop4mA = eval::MethodAt(64, 79, 85);
constexpr eval::MethodSite kLoop20mA = eval::MethodAt(68, 79, 85);
constexpr eval::MethodSite kLoopOther = eval::MethodAt(73, 103, 109);
constexpr eval::MethodSite kLoopPrompt = eval::MethodAt(107, 84, 90);
constexpr eval::MethodSite kLeaveFixed = eval::MethodAt(435, 63, 69);
constexpr eval::MethodSite kTrimSet4mA = eval::MethodAt(152, 63, 69);
constexpr eval::MethodSite kTrimPrompt = eval::MethodAt(165, 69, 75);
constexpr eval::MethodSite kTrimMeter4mA = eval::MethodAt(169, 95, 101);
constexpr eval::MethodSite kTrimBackTo4mA = eval::MethodAt(171, 71, 77);
constexpr eval::MethodSite kTrimSet20mA = eval::MethodAt(191, 63, 69);
constexpr eval::MethodSite kTrimMeter20mA = eval::MethodAt(203, 95, 101);
constexpr eval::MethodSite kTrimBackTo20mA = eval::MethodAt(205, 71, 77);

// Loop test and fixed current.
constexpr std::string_view kRemoveFromAutomatic =
    "WARN-Loop should be removed from automatic control|fr|ATTENTION- Sortir la boucle du mode "
    "automatique|de|WARNUNG-Automat. Steuerg. sollte abgeschaltet werd|kt|.b.WARN "
    ".e.ru-puno o-tokonntoro-ruwo kaizyositekudasai";
constexpr std::string_view kChooseLevel =
    "Choose analog output level|fr|Choisir le niveau de sortie analogique|de|Wert Analogausgang "
    "wählen|kt|anarogusyuturyoku reberuwo senntakusitekudasai";
constexpr std::string_view kLevels =
    "4mA;20mA;Other;End|fr|4mA;20mA;Autre;Fin|de|4mA;20mA;Anderer Wert;Ende|kt|4.b.mA;20mA;.e."
    "sonota;syuuryou";
constexpr std::string_view kOutput = "Output|fr|Sortie|de|Ausgang|kt|syuturyoku";
constexpr std::string_view kFixedAt =
    "Fld dev output is fixed at %0 mA|fr|La sortie de l'instrument est fixée à %0 mA|de|Ausgang "
    "Feldgerät fest auf %0 mA|kt|fwi-rudodebaisuno syuturyokuwo %0 .b.mA.e.ni koteisiteimasu";
constexpr std::string_view kReturning =
    "Returning fld dev to original output|fr|Rétablissement signal de sortie originel|de|Feldgerät "
    "zurück zu Original Ausgang|kt|fwi-rudodebaisuwo motono syuturyokuni modosimasu";
constexpr std::string_view kMayReturn =
    "NOTE-Loop may be returned to automatic control|fr|NOTA- La boucle peut être remise en mode "
    "automatique|de|HINWEIS- Autom. Steuerg ev. wieder einschalten|kt|.b.NOTE - .e.ru-puwo "
    "o-tokonntoro-runi modositekudasai";
// Shown instead of kMayReturn when leave_fixed_current_mode gives up.
constexpr std::string_view kMayStillBeFixed =
    "WARN-Output may be fixed: do not return loop to automatic|fr|ATTENTION- Sortie peut-être "
    "fixe: ne pas remettre en auto|de|WARNUNG-Ausgang ev. fest: Autom. Steuerg nicht "
    "einschalten|kt|.b.WARN - .e.koteinomama. o-tokonntoro-runi modosanaide";
constexpr std::string_view kRemoveBeforeSending =
    "WARN-Remove loop from automatic control before sending. You may return loop to automatic "
    "control after sending.|fr|ATTENTION- Sortir la boucle du mode automatique avant de "
    "transmettre.|de|WARNUNG-Vor Senden die automatische Steuerung abschalten. Nach Senden autom. "
    "Steuerg. ev. wieder einschalten.|kt|.b.WARN - .e.de-tawo sousinnsurumaeni ru-puno "
    "o-tokonntoro-ruwo kaizyositekudasai. sousinnwo syuuryousitara ru-puwo o-tokonntoro-runi "
    "modositekudasai.";

// Current output trim.
constexpr std::string_view kConnectMeter =
    "Connect reference meter|fr|Relier indicateur de réf|de|Referenzanzeige anschl.|kt|kizyunnno "
    "sokuteikini setuzokusimasu";
constexpr std::string_view kSetting4mA =
    "Setting fld dev output to 4mA|fr|Réglage de la sortie de l'instrument à 4mA|de|Setzen "
    "Ausg.Feldgerät auf 4mA|kt|fwi-rudodebaisuno syuturyokuwo 4.b.mA.e.nisimasu";
constexpr std::string_view kEnterMeterValue =
    "Enter meter value|fr|Saisir la valeur de l'indicateur|de|Wert Anzeige eing|kt|me-ta-no "
    "suutiwo nyuuryokusitekudasai";
constexpr std::string_view kEqualToMeter =
    "Fld dev output %0 mA equal to reference meter?|fr|%0 mA instrument égal à référence ?|de|"
    "Ausg.Feldgerät %0 mA gleich m. Ref. Anzeige?|kt|fwi-rudodebaisuno syuturyoku %0 "
    ".b.mA.e.to dennryuukeino hyouziha altuteimasuka?";
constexpr std::string_view kYesNo = "Yes;No|fr|Oui;Non|de|Ja;Nein|kt|.b.Yes;No.e.";
constexpr std::string_view kSetting20mA =
    "Setting fld dev output to 20mA|fr|Réglage de la sortie de l'instrument à 20 mA|de|Setzen "
    "Ausg.Feldgerät auf 20mA|kt|fwi-rudodebaisuno syuturyokuwo 20.b.mA.e.nisimasu";

// Master reset.
constexpr std::string_view kAboutToReset =
    "About to reset the slave device  NOTE-Loop should be removed from automatic control|049Reset "
    "des Messgeraetes wird durchgefuehrt  HINWEIS-Automatische Kontrolle abschalten";
constexpr std::string_view kResetInProgress =
    "Reset in progress, please wait|049Reset wird durchgefuehrt, bitte warten";
constexpr std::string_view kStuckInSelftest =
    "Device maybe stuck in selftest.|049Geraet kann im Selbsttest haengen";
constexpr std::string_view kMasterResetOk = "Master Reset OK";

// A bound on leave_fixed_current_mode's repetition while it runs as an abort
// method, where no abort check can end it.
constexpr int kMaxAttemptsInAbort = 10;

// The method's locals are registered on r before r.Start() returns the context that every later
// call uses. Each builtin call is followed by MustEnd(), so an abort at any dialog or send returns
// at once, and the registered abort method handles the output.
void LoopTest(Run& r) {
  auto status = r.Chars("status", 3);
  Long& choice = r.Number("choice");
  host::LongArray& var_id = r.Numbers("var_id", 1);
  Long& use_abort_method = r.Number("use_abort_method");
  auto disp_string1 = r.Chars("disp_string1", 60);
  auto disp_string2 = r.Chars("disp_string2", 60);
  Long& slen1 = r.Number("slen1");
  Long& slen2 = r.Number("slen2");
  host::MethodContext& c = r.Start();
  // The display lengths match the 60-character buffers declared above them.
  slen1 = 60;
  slen2 = 60;

  r.Say(disp_string1, kRemoveFromAutomatic);  // 1
  r.Publish();
  // The acknowledgement's result is kept in r.scratch, and nothing later in this method reads it.
  r.scratch = Variant::FromLong(c.Acknowledge(disp_string1->Text(), Run::NoIds()));
  if (r.MustEnd()) return;
  // return_to_normal is registered before the output is touched, so aborting at this point only
  // shows the closing note.
  c.AddAbortMethod("return_to_normal");  // 2
  c.SetHandlingA(0);                     // 3
  c.SetMaskedHandlingA(255, 0);
  c.SetMaskedHandlingB(255, 0);
  c.SetHandlingC(0);
  // The flag records whether the abort method has already been switched. It changes from 0 to 1
  // once, on the first send that returns status 0.
  use_abort_method = 0;  // 4
  do {                   // 5
    r.Say(disp_string1, kChooseLevel);
    r.Say(disp_string2, kLevels);
    r.Publish();
    // The index follows the order of kLevels: 0 is 4 mA, 1 is 20 mA, 2 is Other and 3 is End.
    choice = c.SelectFromList(disp_string1->Text(), Run::NoIds(), disp_string2->Text());
    if (r.MustEnd()) return;
    switch (choice) {
      case 0:
        c.AssignFloat(r.AnalogOutput(kLoop4mA), 4);
        break;
      case 1:
        c.AssignFloat(r.AnalogOutput(kLoop20mA), 20);
        break;
      // For Other, the user types the current into the analog-output variable, and the send below
      // uses that value.
      case 2: {
        r.Say(disp_string1, kOutput);
        const std::string ao = r.AnalogOutput(kLoopOther);
        r.Publish();
        c.GetDevVarValue(disp_string1->Text(), Run::NoIds(), ao);
        if (r.MustEnd()) return;
        break;
      }
      // End and any other index go through c.Abort() and the abort check. The loop condition
      // choice < 3 also ends the repetition for those indexes.
      default:
        c.Abort();
        if (r.MustEnd()) return;
    }
    c.Send(40, status);
    if (r.MustEnd()) return;
    // Until the switch has happened, the codes 0, 3 and 4 are accepted and every other code
    // rejects the method. For example, if the first send returns 3, the flag stays 0 and the next
    // pass checks again.
    if (use_abort_method == 0) {
      const Byte code = status->Item(0);
      if (code != 0 && code != 3 && code != 4) {
        if (r.Reject(40, status, disp_string1)) return;
      }
      // Only a clean send moves abort handling to leave_fixed_current_mode, so that an abort from
      // then on returns the output.
      if (status->Item(0) == 0) {
        c.RemoveAbortMethod("return_to_normal");
        c.AddAbortMethod("leave_fixed_current_mode");
        use_abort_method = 1;
      }
    }
    // After a nonzero status is shown, the codes 3 and 4 go on to the next choice, while any other
    // code rejects through the displayed message.
    if (status->Item(0) != 0) {
      c.DisplayResponseStatus(40, status->Item(0));
      if (r.MustEnd()) return;
      const Byte code = status->Item(0);
      if (code != 3 && code != 4) {
        if (r.RejectFromMessage(disp_string1)) return;
      }
    } else {
      // The item id fills var_id[0], and Ids("var_id") passes it so that %0 in kFixedAt shows the
      // current output value.
      const host::Integer id = c.ItemId(r.AnalogOutput(kLoopPrompt));
      if (r.MustEnd()) return;
      var_id[0] = id;
      r.Say(disp_string1, kFixedAt);
      r.Publish();
      c.Acknowledge(disp_string1->Text(), r.Ids("var_id"));
      if (r.MustEnd()) return;
    }
  } while (choice < 3);
  // Normal exit also goes through Abort, which runs whichever abort method is registered at that
  // moment.
  c.Abort();  // 6
  r.MustEnd();
}

// Trims the output at 4 mA and then at 20 mA. The abort method switches from return_to_normal to
// leave_fixed_current_mode once the first send of command 40 is accepted.
void DacTrim(Run& r) {
  Long& retry = r.Number("retry");
  auto status = r.Chars("status", 3);
  host::LongArray& var_ids = r.Numbers("var_ids", 2);
  auto disp_string1 = r.Chars("disp_string1", 60);
  auto disp_string2 = r.Chars("disp_string2", 60);
  Long& slen1 = r.Number("slen1");
  Long& slen2 = r.Number("slen2");
  host::MethodContext& c = r.Start();
  slen1 = 60;
  slen2 = 60;

  // The helper returns true when the method must end, and every caller returns on that value.
  auto acknowledge = [&](std::string_view text) {
    r.Say(disp_string1, text);
    r.Publish();
    c.Acknowledge(disp_string1->Text(), Run::NoIds());
    return r.MustEnd();
  };
  // Trims at one current until the user confirms: zero (45) at 4 mA, gain (46) at 20 mA.
  auto trim = [&](Long command, float current, const eval::MethodSite& meter,
                  const eval::MethodSite& back) {
    // retry is a method local. Codes 3 and 4 set it to 1, and the Yes/No answer sets it to 0 for
    // Yes or 1 for No. For example, at 4 mA, the answer No repeats the meter entry and sends
    // command 45 again.
    do {
      r.Say(disp_string1, kEnterMeterValue);  // 1
      const std::string ao = r.AnalogOutput(meter);
      r.Publish();
      c.GetDevVarValue(disp_string1->Text(), Run::NoIds(), ao);
      if (r.MustEnd()) return true;
      c.Send(command, status);  // 2
      if (r.MustEnd()) return true;
      // The fixed current is assigned again after every trim send, before the status is checked.
      // As a result, each later pass and the final state start from the same level.
      c.AssignFloat(r.AnalogOutput(back), current);  // 3
      const Byte code = status->Item(0);
      if (code == 3 || code == 4) {  // 4
        c.DisplayResponseStatus(command, status->Item(0));
        if (r.MustEnd()) return true;
        retry = 1;
      } else if (status->Item(0) != 0) {  // 5
        if (r.Reject(command, status, disp_string1)) return true;
      } else {  // 6
        r.Say(disp_string1, kEqualToMeter);
        r.Say(disp_string2, kYesNo);
        r.Publish();
        r.Publish();
        // var_ids supplies the id for %0 in kEqualToMeter. var_ids[0] is set once, before the
        // first trim, and is used by both trims.
        retry = c.SelectFromList(disp_string1->Text(), r.Ids("var_ids"), disp_string2->Text());
        if (r.MustEnd()) return true;
      }
    } while (retry != 0);
    return false;
  };

  if (acknowledge(kRemoveFromAutomatic)) return;  // 1
  c.AddAbortMethod("return_to_normal");           // 2
  if (acknowledge(kConnectMeter)) return;         // 3
  c.SetMaskedHandlingA(255, 0);                   // 4
  c.SetHandlingA(0);
  c.SetMaskedHandlingB(255, 0);
  c.SetHandlingC(0);
  if (acknowledge(kSetting4mA)) return;           // 5
  // The output is fixed at 4 mA by assigning the value and then sending command 40. A nonzero
  // status rejects the method before any abort-method switch.
  c.AssignFloat(r.AnalogOutput(kTrimSet4mA), 4);  // 6
  c.Send(40, status);                             // 7
  if (r.MustEnd()) return;
  if (status->Item(0) != 0) {
    if (r.Reject(40, status, disp_string1)) return;
  }
  // From this point, an abort returns the output through leave_fixed_current_mode rather than only
  // showing the note.
  c.RemoveAbortMethod("return_to_normal");  // 8
  c.AddAbortMethod("leave_fixed_current_mode");
  const host::Integer id = c.ItemId(r.AnalogOutput(kTrimPrompt));  // 9
  if (r.MustEnd()) return;
  var_ids[0] = id;
  if (trim(45, 4, kTrimMeter4mA, kTrimBackTo4mA)) return;  // 10
  if (acknowledge(kSetting20mA)) return;                   // 11
  // The 20 mA level is set and sent in the same way as the 4 mA level. The abort method is already
  // switched, so it is not switched again.
  c.AssignFloat(r.AnalogOutput(kTrimSet20mA), 20);         // 12
  c.Send(40, status);                                      // 13
  if (r.MustEnd()) return;
  if (status->Item(0) != 0) {
    if (r.Reject(40, status, disp_string1)) return;
  }
  if (trim(46, 20, kTrimMeter20mA, kTrimBackTo20mA)) return;  // 14
  // Abort runs leave_fixed_current_mode, which returns the output after both trims.
  c.Abort();                                                  // 15
  r.MustEnd();
}

// Returns the output from fixed current by assigning 0 and sending command 40. It retries after
// each delay until the status is 0. This method also runs as an abort method, and there the
// retries stop after kMaxAttemptsInAbort.
void LeaveFixedCurrentMode(Run& r) {
  auto status = r.Chars("status", 3);
  r.Numbers("var_id", 1);
  auto disp_string1 = r.Chars("disp_string1", 60);
  Long& slen1 = r.Number("slen1");
  host::MethodContext& c = r.Start();
  slen1 = 60;

  c.AssignFloat(r.AnalogOutput(kLeaveFixed), 0);  // 1
  c.SetHandlingA(0);                              // 2
  c.SetHandlingC(0);
  c.SetMaskedHandlingA(255, 0);
  c.SetMaskedHandlingB(255, 0);
  int attempts = 0;
  // Each pass shows kReturning during a delay of 3, then sends command 40 and displays any nonzero
  // status. Outside an abort, only a status of 0 or the abort check ends the loop.
  do {  // 3
    r.Say(disp_string1, kReturning);
    r.Publish();
    c.DelayFor(3, disp_string1->Text(), Run::NoIds());
    if (r.MustEnd()) return;
    c.Send(40, status);
    if (r.MustEnd()) return;
    if (status->Item(0) != 0) {
      c.DisplayResponseStatus(40, status->Item(0));
      if (r.MustEnd()) return;
    }
    // Inside an abort, ten failed sends make attempts equal 10, which ends the loop. The status is
    // still nonzero, so the warning is shown instead of kMayReturn.
    ++attempts;
  } while (status->Item(0) != 0 && !(r.in_abort() && attempts >= kMaxAttemptsInAbort));
  // 4, or the warning that the output may still be fixed when the bound ended
  // the repetition.
  r.Say(disp_string1, status->Item(0) == 0 ? kMayReturn : kMayStillBeFixed);
  r.Publish();
  c.Acknowledge(disp_string1->Text(), Run::NoIds());
  r.MustEnd();
}

// A closing note: one acknowledged message.
void Note(Run& r, Long size, Long length, std::string_view text) {
  auto disp_string1 = r.Chars("disp_string1", size);
  Long& slen1 = r.Number("slen1");
  host::MethodContext& c = r.Start();
  slen1 = length;
  r.Say(disp_string1, text);
  r.Publish();
  c.Acknowledge(disp_string1->Text(), Run::NoIds());
  r.MustEnd();
}

void ReturnToNormal(Run& r) { Note(r, 60, 60, kMayReturn); }
// The warning uses a longer buffer than the other notes, and its display length is one less than
// that buffer.
void WarningMessage(Run& r) { Note(r, 126, 125, kRemoveBeforeSending); }

// A counter reset through the variable array (command 145).
struct Reset {
  std::string_view confirm;
  std::string_view before;
  std::string_view after;
  // The variable is set to 1, and index selects its entry in the variable array for command 145.
  std::string_view variable;
  Long index;
};

void ResetCounter(Run& r, const Reset& reset) {
  auto status = r.Chars("status", 3);
  r.Numbers("var_id", 1);
  Long& dummy = r.Number("dummy");
  host::MethodContext& c = r.Start();

  c.SetMaskedHandlingA(255, 0);  // 1
  c.SetMaskedHandlingB(255, 0);
  r.Publish();  // 2
  c.Acknowledge(std::string(reset.confirm), Run::NoIds());
  if (r.MustEnd()) return;
  r.Publish();  // 3
  c.DelayFor(5, std::string(reset.before), Run::NoIds());
  if (r.MustEnd()) return;
  // The value and the array index must both be set before the send, because command 145 is sent
  // with whatever index is current.
  c.AssignInt(std::string(reset.variable), 1);         // 4
  c.SetIntValue("variable_array_index", reset.index);  // 5
  const Long result = c.Send(145, status);             // 6
  if (r.MustEnd()) return;
  // The send's result is only stored in dummy, and neither it nor status is checked before the
  // closing delay.
  dummy = result;  // 7
  r.Publish();
  c.DelayFor(3, std::string(reset.after), Run::NoIds());
  r.MustEnd();
}

void ResetTotalizer(Run& r) {
  ResetCounter(
      r, {"About to perform Totalizer Reset!|049Summenzaehler wird bald zurueckgesetzt!",
          "Performing Totalizer reset now|049Summenzaehler wird jetzt zurueckgesetzt",
          "Totalizer reset performed|049Summenzaehler zurueckgesetzt", "flow_totalizer_reset", 81});
}

void ResetBatchCycles(Run& r) {
  ResetCounter(r, {"About to perform batch cycle counter reset!|049Dosierzaehler wird bald "
                   "zurueckgesetzt!",
                   "Performing batch cycle counter reset now|049Dosierzaehler wird jetzt "
                   "zurueckgesetzt",
                   "Batch cycle counter reset performed|049Dosierzaehler zurueckgesetzt",
                   "reset_batch_cycles", 71});
}

// A simulation switch sent through the variable array (command 145).
void Simulation(Run& r, std::string_view variable, Long index, bool with_status) {
  auto status = r.Chars("status", 3);
  Long& csimstat = r.Number("csimstat");
  // dummy is registered only when with_status is set, so FrequencySimulation has no dummy local
  // and sends without a status buffer.
  Long* dummy = with_status ? &r.Number("dummy") : nullptr;
  host::MethodContext& c = r.Start();

  c.SetMaskedHandlingA(255, 0);  // 1
  c.SetMaskedHandlingB(255, 0);
  // The current simulation select value decides both messages. Nonzero chooses the enter or change
  // texts, and zero chooses the exit texts.
  csimstat = c.IntValue(std::string(variable));  // 2
  r.Publish();                                   // 3
  c.Acknowledge(csimstat != 0
                    ? "About to Enter Simulation Mode or Changing Value|049Einschalten "
                      "Simulationsmodus oder Veraendern des Werts"
                    : "About to Exit Simulation Mode|049Simulationsmodus wird abgeschaltet",
                Run::NoIds());
  if (r.MustEnd()) return;
  c.SetIntValue("variable_array_index", index);                                // 4
  // The result comes from Send with the status buffer or from SendCommand alone. Either way, the
  // status is never checked here.
  const Long result = with_status ? c.Send(145, status) : c.SendCommand(145);  // 5
  if (r.MustEnd()) return;
  if (dummy != nullptr) *dummy = result;  // 6
  r.Publish();                            // 7
  c.DelayFor(3,
             csimstat != 0 ? "Simulation mode entered or Value changed|049Simulationsmode "
                             "eingeschaltet oder Wert veraendert"
                           : "Simulation mode finished|049Simulationsmode abgeschaltet",
             Run::NoIds());
  r.MustEnd();
}

void CurrentSimulation(Run& r) { Simulation(r, "analog_simulation_select", 23, true); }
void FrequencySimulation(Run& r) { Simulation(r, "freq_simulation_select", 39, false); }

// Sends command 42, waits, and then checks the response status. It reads extended status and shows
// either every set status bit, a possible selftest hang, or the OK message.
void FlowMasterReset(Run& r) {
  auto status = r.Chars("status", 3);
  auto xmtr_status = r.Chars("xmtr_status", 25);
  r.Numbers("var_id", 1);
  Long& x = r.Number("x");
  auto disp_string1 = r.Chars("disp_string1", 60);
  r.Number("slen1");
  host::MethodContext& c = r.Start();

  c.AddAbortMethod("return_to_normal");  // 1
  r.Publish();                           // 2
  c.Acknowledge(std::string(kAboutToReset), Run::NoIds());
  if (r.MustEnd()) return;
  c.Send(42, status);  // 3
  if (r.MustEnd()) return;
  r.Publish();  // 4
  c.DelayFor(3, std::string(kResetInProgress), Run::NoIds());
  if (r.MustEnd()) return;
  // The handling change is made after the delay and before any status check. Both the rejection
  // and the extended-status read run with it in effect.
  c.SetHandlingB(2);           // 5
  if (status->Item(0) != 0) {  // 6
    if (r.Reject(42, status, disp_string1)) return;
  }
  c.GetMoreStatus(status, xmtr_status);  // 7
  if (r.MustEnd()) return;
  // A communication result of -3 from the extended-status read ends the method after the selftest
  // warning. No status bits are shown in that case.
  if (c.CommunicationResult() == -3) {  // 8
    r.Publish();
    c.Acknowledge(std::string(kStuckInSelftest), Run::NoIds());
    r.MustEnd();
    return;
  }
  // If either of the first two extended-status bytes is nonzero, each set bit is displayed and the
  // method returns without the OK message.
  if (xmtr_status->Item(0) != 0 || xmtr_status->Item(1) != 0) {  // 9
    if (status->Item(0) != 0) {
      if (r.Reject(48, status, disp_string1)) return;
    }
    // Every set bit, lowest first, byte 0 before byte 1.
    for (const auto& [byte, variable] :
         {std::pair{0, "xmtr_specific_status_0"}, std::pair{1, "xmtr_specific_status_1"}}) {
      // x takes the values 1, 2, 4 and so on up to 128, and shifting 128 gives 256, which ends the
      // loop. For example, a byte 0x05 shows the entries for bit values 1 and 4.
      for (x = 1; x < 256; x = component::LShift(Variant::FromLong(x), 1).AsLong()) {
        if ((xmtr_status->Item(byte) & x) != 0) {
          c.DisplayXmtrStatus(variable, static_cast<host::Integer>(x));
          if (r.MustEnd()) return;
        }
      }
    }
    return;
  }
  if (status->Item(0) != 0) {  // 10
    if (r.Reject(48, status, disp_string1)) return;
  }
  r.Publish();  // 11
  c.Acknowledge(std::string(kMasterResetOk), Run::NoIds());
  r.MustEnd();
}

// Only starts the method, with no locals and no builtin calls.
void GiveUpdateNotice(Run& r) { r.Start(); }

void ResetConfigurationChangedFlag(Run& r) {
  auto status = r.Chars("status", 3);
  host::MethodContext& c = r.Start();
  c.SetHandlingA(0);  // 1
  c.SetHandlingC(0);
  c.SetMaskedHandlingA(255, 0);
  c.SetMaskedHandlingB(255, 0);
  // Command 38 is sent once. A nonzero response status is displayed but does not reject the
  // method.
  c.Send(38, status);  // 2
  if (r.MustEnd()) return;
  if (status->Item(0) != 0) {  // 3
    c.DisplayResponseStatus(38, status->Item(0));
    r.MustEnd();
  }
}

void HeaderStatusUpdate(Run& r) {
  host::MethodContext& c = r.Start();
  // header_state ends as 1 if device_status has any bit set other than 0x40, or if the last
  // communication status is nonzero. Otherwise it is 0. For example, 0x40 with a last status of 0
  // gives 0, and 0x41 gives 1.
  const host::Integer device_status = c.IntValue("device_status");  // 1
  c.SetIntValue("header_state", 0);                                 // 2
  if ((device_status & 0xBF) != 0) {                                // 3
    c.SetIntValue("header_state", 1);
  } else if (c.IntValue("__TVX__LASTCOMMUNICATIONSTATUS") != 0) {
    c.SetIntValue("header_state", 1);
  }
  // header_status is copied from header_state only after both checks, and then the values are
  // saved.
  c.AssignVariable("header_status", "header_state");  // 4
  c.SaveValues();                                     // 5
}

// Each name is matched to a body. The abort methods that the bodies register by name,
// return_to_normal and leave_fixed_current_mode, must appear here.
constexpr BodyRecord kBodyRecords[] = {
    {"loop_test", LoopTest},
    {"dac_trim", DacTrim},
    {"leave_fixed_current_mode", LeaveFixedCurrentMode},
    {"return_to_normal", ReturnToNormal},
    {"warning_message", WarningMessage},
    {"reset_totalizer_method", ResetTotalizer},
    {"reset_batch_cycle_method", ResetBatchCycles},
    {"enter_exit_current_simulation", CurrentSimulation},
    {"enter_exit_frequency_simulation", FrequencySimulation},
    {"flow_master_reset", FlowMasterReset},
    {"give_update_notice", GiveUpdateNotice},
    {"__TVX__ResetCCFMethod", ResetConfigurationChangedFlag},
    {"header_status_update", HeaderStatusUpdate},
};

// The records are arranged by their position in component::kMethodNames. Each entry is then read
// through a pointer to its record.
constexpr auto kBodies = component::IndexEveryRecord<BodyRecord>(component::kMethodNames, {kBodyRecords});

}  // namespace

// An index past the end gives nullptr, so callers must check for it before calling the body.
Body BodyOf(std::size_t index) { return index < kBodies.size() ? kBodies[index]->body : nullptr; }

}  // namespace tvx::methods
