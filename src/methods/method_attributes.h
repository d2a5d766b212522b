#pragma once
// Attributes of the 13 methods, in registration order: label, help, class flag
// and validity rule. A method's attribute builder sets them in this order:
// validity (True, then the rule) when it has a rule, label, help when it has
// one, then the class flag when it has one.
//
// Texts are multilingual: default (English) text first, then "|fr|", "|de|",
// "|kt|", "|en|" parts, or a "|049" German part written in ASCII.

#include "eval/condition.h"
#include "methods/method_record.h"

namespace tvx::methods {

// dac_trim is offered only while the device is not write protected.
inline constexpr eval::Condition kNotWriteProtected = eval::When("Not (write_protect <> 0)");
// reset_batch_cycle_method is offered only while batching is on.
inline constexpr eval::Condition kBatchingOn = eval::When("(0 <> assign_batch_variable) <> 0");

inline constexpr MethodAttributes kMethodAttributes[] = {
    // 1. Registered only; no menu lists it.
    {"loop_test", nullptr, "Loop test|fr|Test de boucle|de|Schleifentest|kt|ru-pu tesuto",
     "Fixes the Analog Output at a selected current to check the loop wiring and the "
     "receiving instruments."
     "|fr|Fixe la sortie analogique à un courant choisi pour vérifier le câblage de la boucle "
     "et les instruments récepteurs."
     "|de|Setzt den Analogausgang auf einen gewählten festen Strom, um die Verdrahtung der "
     "Schleife und die Empfangsgeräte zu prüfen."
     "|kt|anarogusyuturyokuwo senntakusita dennryuuni koteisite, ru-puno haisennto "
     "zyusinnkikiwo tennkennsimasu.",
     std::nullopt},
    // 2. Menu flow_root_analog_output.
    {"dac_trim", &kNotWriteProtected,
     "D/A trim|fr|Ajustage CNA|de|D/A Abgleich|kt|.b.D/A .e.torimu",
     "Digital to Analog Trim- Allows the calibration of a selected Analog Output with an "
     "external reference at the operating endpoints of the Analog Output."
     "|fr|Ajustage CNA- Permet l'étalonnage d'une sortie analogique sélectionnée par rapport à "
     "une référence externe aux extrémités de la plage de fonctionnement de la sortie analogique."
     "|de|D/A Abgleich- Ermöglicht die Kalibrierung eines gewählten Analogausgangs mit einer "
     "externen Referenz an den Endpunkten des Betriebsbereichs des Analogausgangs."
     "|kt|.b.D/A .e.torimu - gaibu sannsyoukeikiwo motiite, senntakusita anarogusyuturyokuwo "
     "dousarennzino ryoutannde kouseisimasu.",
     std::nullopt},
    // 3. Abort method of loop_test and dac_trim.
    {"leave_fixed_current_mode", nullptr,
     "Leaving fixed crnt mode|fr|Sortie mode courant fixe|de|Feststrommodus beenden"
     "|kt|koteidennryuu mo-do syuuryou",
     "Takes the Analog Output out of fixed current mode; the output follows the process value "
     "again."
     "|fr|Sort la sortie analogique du mode courant fixe ; la sortie suit de nouveau la valeur "
     "du procédé."
     "|de|Beendet den Feststrommodus des Analogausgangs; der Ausgang folgt wieder dem "
     "Prozesswert.",
     std::nullopt},
    // 4. Abort method of loop_test, dac_trim and flow_master_reset.
    {"return_to_normal", nullptr,
     "Aborting return to normal|fr|Abandon retour norm|de|Abbruch Rückk. zu normal"
     "|kt|no-marumo-doni modosimasu",
     std::nullopt, std::nullopt},
    // 5. Registered only; no menu lists it.
    {"warning_message", nullptr,
     "Set loop to manual|fr|Boucle en mode manuel|de|Schleife auf Handbetrieb"
     "|kt|ru-puwo syudouni settei",
     std::nullopt, std::nullopt},
    // 6. Menu flow_root_display.
    {"reset_totalizer_method", nullptr, "Reset Totalizer|049Summenzaehler zuruecksetzen",
     "Reset Totalizer - Reset the totalizer.|049Summenzaehler zuruecksetzen - Ruecksetzen des "
     "Summenzaehlers.",
     std::nullopt},
    // 7. Menu flow_root_batching.
    {"reset_batch_cycle_method", &kBatchingOn, "Reset Batch Cycles|049Res. Dosierzaehler",
     "Reset Batch Cycles - Reset the batch cycle counter.|049Reset Dosierzaehler - Ruecksetzen "
     "des Dosierzaehlers.",
     std::nullopt},
    // 8. Post-edit action of analog_simulation_select.
    {"enter_exit_current_simulation", nullptr, "", std::nullopt, std::nullopt},
    // 9. Post-edit action of freq_simulation_select.
    {"enter_exit_frequency_simulation", nullptr, "", std::nullopt, std::nullopt},
    // 10. Menus flow_root_config and menu_Reset.
    {"flow_master_reset", nullptr, "Master reset",
     "Commands the electronics to reset and perform a selftest. Reports any errors occured."
     "|049Fuehrt Reset der Geraeteelektronik und Selbsttest durch, aufgetretene Fehler werden "
     "gemeldet.",
     std::nullopt},
    // 11. Post-edit action of unit, function-select and sensor variables.
    {"give_update_notice", nullptr, "Edit Notice|049Hinweis",
     "Notify the operator that this information must be sent before further editing."
     "|049Hinweis an den Bediener, diese Information zum Geraet zu senden, bevor weitere "
     "Aenderungen vorgenommen werden.",
     std::nullopt},
    // 12. Menu menu_Diagnosis. The default text is empty; readers fall back to "|en|".
    {"__TVX__ResetCCFMethod", nullptr,
     "|en|Clear Configuration Changed Flag|de|Löschen des Konfigurationsmerkers",
     "|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually."
     "|de|Zurücksetzen des Konfigurationsmerkers (Configuration Changed Flag). Es muss vom "
     "Anwender manuell zurückgesetzt werden.",
     9},
    // 13. Post-read action of device_status.
    {"header_status_update", nullptr, "Updates header Status", std::nullopt, 0},
};

}  // namespace tvx::methods
