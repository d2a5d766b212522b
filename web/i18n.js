// The page's own texts in the description's four languages. What the
// component says (labels, units, enumerations, method prompts) comes from the
// host in the chosen language; what the page says comes from here. `kt` texts
// read as the host shows the component's: a passage kept in Latin letters
// without the markers (".b." and ".e.") the component writes around it.
//
// A text is [en, de, fr, kt]; {0}, {1} ... are filled in by t(). A text that
// counts is an object of plural forms ({one, other}), picked by its first
// argument.

const kLanguages = ['en', 'de', 'fr', 'kt'];
const kStored = 'ddhost.language';

const texts = {
  'Language': ['Language', 'Sprache', 'Langue', 'genngo'],
  'Devices': ['Devices', 'Geräte', 'Appareils', 'debaisu'],
  'Dashboard': ['Dashboard', 'Übersicht', 'Tableau de bord', 'dalltusyubo-do'],
  'Menus': ['Menus', 'Menüs', 'Menus', 'menyu-'],
  'Trend': ['Trend', 'Trend', 'Tendance', 'torenndo'],
  'Configurations': ['Configurations', 'Konfigurationen', 'Configurations', 'settei'],
  'Main views': ['Main views', 'Hauptansichten', 'Vues principales', 'meinn byu-'],
  'Device address': ['Device address', 'Geräteadresse', "Adresse de l'appareil", 'debaisu adoresu'],
  'Connect': ['Connect', 'Verbinden', 'Connecter', 'setuzoku'],
  'Connect {0}': ['Connect {0}', '{0} verbinden', 'Connecter {0}', '{0} ni setuzoku'],
  'Scan': ['Scan', 'Suchen', 'Rechercher', 'sukyann'],
  'addresses 0 to': ['addresses 0 to', 'Adressen 0 bis', 'adresses 0 à', 'adoresu 0 kara'],
  'built-in simulated meter': ['built-in simulated meter', 'eingebautes simuliertes Messgerät', 'appareil simulé intégré', 'naizou simyure-syonn keiki'],
  'Reason (optional, recorded with changes)': ['Reason (optional, recorded with changes)', 'Grund (optional, mit den Änderungen aufgezeichnet)', 'Motif (facultatif, enregistré avec les modifications)', 'riyuu (nini, hennkoutotomoni kiroku)'],
  'Reason, recorded with the changes and method runs': ['Reason, recorded with the changes and method runs', 'Grund, mit den Änderungen und Methodenläufen aufgezeichnet', 'Motif, enregistré avec les modifications et les méthodes lancées', 'riyuu, hennkouto mesoltudo zikkouni kiroku'],
  'Apply': ['Apply', 'Übernehmen', 'Appliquer', 'tekiyou'],
  'Last method run:': ['Last method run:', 'Letzter Methodenlauf:', 'Dernière méthode lancée :', 'saigono mesoltudo zikkou:'],
  'Every': ['Every', 'Alle', 'Toutes les', 'kannkaku'],
  'Sampling interval': ['Sampling interval', 'Abtastintervall', "Intervalle d'échantillonnage", 'sannpuru kannkaku'],
  'Start': ['Start', 'Start', 'Démarrer', 'kaisi'],
  'Pause': ['Pause', 'Pause', 'Pause', 'itizi teisi'],
  'Export CSV': ['Export CSV', 'Als CSV exportieren', 'Exporter en CSV', 'CSV syuturyoku'],
  'name (optional)': ['name (optional)', 'Name (optional)', 'nom (facultatif)', 'namae (nini)'],
  'Snapshot name': ['Snapshot name', 'Name der Momentaufnahme', "Nom de l'instantané", 'sunalltupusyoltuto mei'],
  "Save the device's configuration": ["Save the device's configuration", 'Konfiguration des Geräts sichern', "Enregistrer la configuration de l'appareil", 'debaisuno settei wo hozonn'],
  'Compare or download a file': ['Compare or download a file', 'Datei vergleichen oder laden', 'Comparer ou charger un fichier', 'fairu no hikaku mataha daunnro-do'],
  'History': ['History', 'Verlauf', 'Historique', 'rireki'],
  'read the history again': ['read the history again', 'Verlauf neu lesen', "relire l'historique", 'rireki wo saiyomikomi'],
  'OK': ['OK', 'OK', 'OK', 'OK'],
  'Abort': ['Abort', 'Abbrechen', 'Interrompre', 'tyuusi'],
  // app.js
  'Dismiss': ['Dismiss', 'Ausblenden', 'Masquer', 'hihyouzi'],
  'polling address {0}': ['polling address {0}', 'Polling-Adresse {0}', 'adresse d’interrogation {0}', 'po-rinngu adoresu {0}'],
  'show the automatic snapshots (upload, compare, download)': ['show the automatic snapshots (upload, compare, download)', 'automatische Momentaufnahmen zeigen (Upload, Vergleich, Laden)', 'montrer les instantanés automatiques (lecture, comparaison, chargement)', 'zidou sunalltupusyoltuto wo hyouzi (upload, hikaku, daunnro-do)'],
  '{0} is running on another page: the device answers other requests again when it ends': [
    '{0} is running on another page: the device answers other requests again when it ends',
    '{0} läuft auf einer anderen Seite: das Gerät beantwortet andere Anfragen erst nach dem Ende',
    "{0} s'exécute sur une autre page : l'appareil répond à nouveau aux autres demandes à la fin",
    '{0} ha betuno pe-zide zikkoutyuu: syuuryougoni hokano youkyuuni outousimasu'],
  '{0} was aborted because the page that ran it closed; its abort methods ran': [
    '{0} was aborted because the page that ran it closed; its abort methods ran',
    '{0} wurde abgebrochen, weil die Seite, die sie startete, geschlossen wurde; ihre Abbruchmethoden liefen',
    "{0} a été interrompue car la page qui l'avait lancée s'est fermée ; ses méthodes d'interruption ont été exécutées",
    '{0} ha pe-zi ga tozirareta tame tyuusi saremasita; tyuusi mesoltudo ha zikkouzumi'],
  '{0} was aborted because the page that ran it closed; an abort method gave up: the output may still be fixed': [
    '{0} was aborted because the page that ran it closed; an abort method gave up: the output may still be fixed',
    '{0} wurde abgebrochen, weil die Seite, die sie startete, geschlossen wurde; eine Abbruchmethode gab auf: der Ausgang kann noch fest sein',
    "{0} a été interrompue car la page qui l'avait lancée s'est fermée ; une méthode d'interruption a abandonné : la sortie est peut-être encore fixe",
    '{0} ha pe-zi ga tozirareta tame tyuusi saremasita; tyuusi mesoltudo ga sippai: syuturyoku ha koteino mama kamosiremasenn'],
  '{0} is running': ['{0} is running', '{0} läuft', "{0} est en cours", '{0} ha zikkoutyuu'],
  'the menus cannot be read now: {0}': ['the menus cannot be read now: {0}', 'die Menüs können jetzt nicht gelesen werden: {0}', 'les menus ne peuvent pas être lus maintenant : {0}', 'menyu- wo imaha yomemasenn: {0}'],
  '{0} of {1} commands': ['{0} of {1} commands', '{0} von {1} Kommandos', '{0} commandes sur {1}', '{1} komanndo tyuu {0}'],
  'connecting...': ['connecting...', 'verbinde...', 'connexion...', 'setuzokutyuu...'],
  '{0} of {0} commands, {1} failed': ['{0} of {0} commands, {1} failed', '{0} von {0} Kommandos, {1} fehlgeschlagen', '{0} commandes sur {0}, {1} en échec', '{0} komanndo tyuu {0}, sippai {1}'],
  '{0}: generic mode': ['{0}: generic mode', '{0}: generischer Modus', '{0} : mode générique', '{0}: hannyou mo-do'],
  'not connected': ['not connected', 'nicht verbunden', 'non connecté', 'misetuzoku'],
  'connecting to {0} failed: {1}': ['connecting to {0} failed: {1}', 'Verbindung mit {0} fehlgeschlagen: {1}', 'la connexion à {0} a échoué : {1}', '{0} heno setuzoku ni sippai: {1}'],
  'scanning {0}...': ['scanning {0}...', 'suche an {0}...', 'recherche sur {0}...', '{0} wo sukyanntyuu...'],
  'nothing answered': ['nothing answered', 'nichts hat geantwortet', "rien n'a répondu", 'outou nasi'],
  'sub-device {0} ({1})': ['sub-device {0} ({1})', 'Untergerät {0} ({1})', 'sous-appareil {0} ({1})', 'sabu debaisu {0} ({1})'],
  'address {0}': ['address {0}', 'Adresse {0}', 'adresse {0}', 'adoresu {0}'],
  'manufacturer {0}, device type {1}, revision {2}, id {3}': ['manufacturer {0}, device type {1}, revision {2}, id {3}', 'Hersteller {0}, Gerätetyp {1}, Revision {2}, ID {3}', 'fabricant {0}, type {1}, révision {2}, identifiant {3}', 'me-ka- {0}, debaisu taipu {1}, ribizyonn {2}, ID {3}'],
  'manufacturer {0}, device type {1}, device id {2}, device revision {3}': ['manufacturer {0}, device type {1}, device id {2}, device revision {3}', 'Hersteller {0}, Gerätetyp {1}, Geräte-ID {2}, Geräterevision {3}', "fabricant {0}, type d'appareil {1}, identifiant {2}, révision {3}", 'me-ka- {0}, debaisu taipu {1}, debaisu ID {2}, debaisu ribizyonn {3}'],
  'component {0}': ['component {0}', 'Komponente {0}', 'composant {0}', 'konnpo-nennto {0}'],
  '(generic mode)': ['(generic mode)', '(generischer Modus)', '(mode générique)', '(hannyou mo-do)'],
  // menus.js
  'All methods': ['All methods', 'Alle Methoden', 'Toutes les méthodes', 'subeteno mesoltudo'],
  'last exchange {0}': ['last exchange {0}', 'letzter Austausch {0}', 'dernier échange {0}', 'saigono tuusinn {0}'],
  'never': ['never', 'nie', 'jamais', 'nasi'],
  ' (failed)': [' (failed)', ' (fehlgeschlagen)', ' (échec)', ' (sippai)'],
  'read {0} again': ['read {0} again', '{0} neu lesen', 'relire {0}', '{0} wo saiyomikomi'],
  'reading...': ['reading...', 'lese...', 'lecture...', 'yomikomityuu...'],
  '{0} read': ['{0} read', '{0} gelesen', '{0} lues', '{0} yomikomi'],
  '{0} failed: {1}': ['{0} failed: {1}', '{0} fehlgeschlagen: {1}', '{0} en échec : {1}', 'sippai {0}: {1}'],
  'not readable from this device: {0}': ['not readable from this device: {0}', 'von diesem Gerät nicht lesbar: {0}', 'illisibles sur cet appareil : {0}', 'kono debaisu karaha yomemasenn: {0}'],
  'read-only': ['read-only', 'nur lesbar', 'lecture seule', 'yomitori sennyou'],
  'invalid': ['invalid', 'ungültig', 'invalide', 'mukou'],
  'not readable from this device': ['not readable from this device', 'von diesem Gerät nicht lesbar', 'illisible sur cet appareil', 'kono debaisu karaha yomemasenn'],
  '(no value)': ['(no value)', '(kein Wert)', '(pas de valeur)', '(atai nasi)'],
  'Edit': ['Edit', 'Bearbeiten', 'Modifier', 'hennsyuu'],
  'Edit {0}': ['Edit {0}', '{0} bearbeiten', 'Modifier {0}', '{0} wo hennsyuu'],
  '{0} (not sent)': ['{0} (not sent)', '{0} (nicht gesendet)', '{0} (non envoyé)', '{0} (misousinn)'],
  'sent by Apply: {0}; the device holds {1}': ['sent by Apply: {0}; the device holds {1}', 'wird mit Übernehmen gesendet: {0}; das Gerät hält {1}', 'envoyé par Appliquer : {0} ; l’appareil contient {1}', 'tekiyou de sousinn: {0}; debaisu no atai {1}'],
  'Discard': ['Discard', 'Verwerfen', 'Abandonner', 'hakii'],
  'drop this value: nothing is sent for it': ['drop this value: nothing is sent for it', 'diesen Wert verwerfen: nichts wird dafür gesendet', 'abandonner cette valeur : rien n’est envoyé', 'kono atai wo hakii: sousinn simasenn'],
  'the description gives no label: named after {0}': ['the description gives no label: named after {0}', 'die Beschreibung gibt keine Bezeichnung: nach {0} benannt', 'la description ne donne pas de libellé : nommé d’après {0}', 'setumeini rabelu nasi: {0} kara meimei'],
  'not available now': ['not available now', 'jetzt nicht verfügbar', 'indisponible maintenant', 'genzai riyou dekimasenn'],
  'not available': ['not available', 'nicht verfügbar', 'indisponible', 'riyou fuka'],
  'up to {0} characters: A-Z, 0-9, space and signs (packed ASCII)': ['up to {0} characters: A-Z, 0-9, space and signs (packed ASCII)', 'bis {0} Zeichen: A-Z, 0-9, Leerzeichen und Zeichen (Packed ASCII)', 'jusqu’à {0} caractères : A-Z, 0-9, espace et signes (ASCII compacté)', 'saidai {0} mozi: A-Z, 0-9, supe-su to kigou (packed ASCII)'],
  'Set': ['Set', 'Setzen', 'Définir', 'settei'],
  'New value of {0}': ['New value of {0}', 'Neuer Wert von {0}', 'Nouvelle valeur de {0}', '{0} no atarasii atai'],
  '(none)': ['(none)', '(keine)', '(aucun)', '(nasi)'],
  '{0} to send': [{ one: '{0} to send', other: '{0} to send' }, { one: '{0} zu senden', other: '{0} zu senden' }, { one: '{0} à envoyer', other: '{0} à envoyer' }, '{0} ken misousinn'],
  'value': ['value', 'Wert', 'valeur', 'atai'],
  'now': ['now', 'jetzt', 'maintenant', 'genzai'],
  'response': ['response', 'Antwort', 'réponse', 'outou'],
  'no answer': ['no answer', 'keine Antwort', 'pas de réponse', 'outou nasi'],
  '{0}: {1} is above the upper limit {2}': ['{0}: {1} is above the upper limit {2}', '{0}: {1} liegt über der Obergrenze {2}', '{0} : {1} dépasse la limite supérieure {2}', '{0}: {1} ha zyougenn {2} wo koeteimasu'],
  '{0}: {1} is below the lower limit {2}': ['{0}: {1} is below the lower limit {2}', '{0}: {1} liegt unter der Untergrenze {2}', '{0} : {1} est sous la limite inférieure {2}', '{0}: {1} ha kagenn {2} miman desu'],
  'nothing was sent': ['nothing was sent', 'nichts wurde gesendet', 'rien n’a été envoyé', 'nanimo sousinn saremasenndesita'],
  'Apply results': ['Apply results', 'Ergebnisse von Übernehmen', 'Résultats de Appliquer', 'tekiyou kekka'],
  'Menu tree': ['Menu tree', 'Menübaum', 'Arborescence des menus', 'menyu- turi-'],
  // method.js
  'starting...': ['starting...', 'starte...', 'démarrage...', 'kaisityuu...'],
  '{0}: now {1}': ['{0}: now {1}', '{0}: jetzt {1}', '{0} : maintenant {1}', '{0}: genzai {1}'],
  ', allowed {0} .. {1}': [', allowed {0} .. {1}', ', erlaubt {0} .. {1}', ', autorisé {0} .. {1}', ', kyoyou {0} .. {1}'],
  'Value': ['Value', 'Wert', 'Valeur', 'atai'],
  '{0} ended': ['{0} ended', '{0} beendet', '{0} terminée', '{0} syuuryou'],
  '{0} refused: {1}': ['{0} refused: {1}', '{0} abgelehnt: {1}', '{0} refusée : {1}', '{0} kyohi: {1}'],
  '{0} gave up: the output may still be fixed': ['{0} gave up: the output may still be fixed', '{0} gab auf: der Ausgang kann noch fest sein', '{0} a abandonné : la sortie est peut-être encore fixe', '{0} tyuudann: syuturyoku ha koteino mama kamosiremasenn'],
  '{0} aborted (its abort methods ran)': ['{0} aborted (its abort methods ran)', '{0} abgebrochen (ihre Abbruchmethoden liefen)', '{0} interrompue (ses méthodes d’interruption ont été exécutées)', '{0} tyuusi (tyuusi mesoltudo zikkouzumi)'],
  '{0} ended on a device failure': ['{0} ended on a device failure', '{0} endete mit einem Gerätefehler', '{0} terminée sur une panne de l’appareil', '{0} ha debaisu era- de syuuryou'],
  // configurations.js
  'history store {0}: {1} saved': [
    { one: 'history store {0}: {1} saved', other: 'history store {0}: {1} saved' },
    { one: 'Verlaufsspeicher {0}: {1} gesichert', other: 'Verlaufsspeicher {0}: {1} gesichert' },
    { one: 'historique {0} : {1} enregistrée', other: 'historique {0} : {1} enregistrées' },
    'rireki {0}: {1} ken hozonn'],
  'time': ['time', 'Zeit', 'heure', 'zikann'],
  'name': ['name', 'Name', 'nom', 'namae'],
  'device': ['device', 'Gerät', 'appareil', 'debaisu'],
  'tag': ['tag', 'Tag', 'tag', 'tag'],
  'Compare with device': ['Compare with device', 'Mit dem Gerät vergleichen', 'Comparer avec l’appareil', 'debaisu to hikaku'],
  'Download to device': ['Download to device', 'Ins Gerät laden', 'Charger dans l’appareil', 'debaisu ni daunnro-do'],
  'Save as file': ['Save as file', 'Als Datei sichern', 'Enregistrer comme fichier', 'fairu ni hozonn'],
  'saved {0} values as snapshot {1}': ['saved {0} values as snapshot {1}', '{0} Werte als Momentaufnahme {1} gesichert', '{0} valeurs enregistrées comme instantané {1}', '{0} atai wo sunalltupusyoltuto {1} ni hozonn'],
  '{0} is not JSON: {1}': ['{0} is not JSON: {1}', '{0} ist kein JSON: {1}', '{0} n’est pas du JSON : {1}', '{0} ha JSON dehaarimasenn: {1}'],
  'reading the device to compare with {0}...': ['reading the device to compare with {0}...', 'lese das Gerät zum Vergleich mit {0}...', 'lecture de l’appareil pour comparer avec {0}...', '{0} to hikaku suru tame debaisu wo yomikomityuu...'],
  'the device equals {0}': ['the device equals {0}', 'das Gerät gleicht {0}', 'l’appareil est identique à {0}', 'debaisu ha {0} to onazi desu'],
  'in other units': ['in other units', 'in anderen Einheiten', 'dans d’autres unités', 'betu no tanni'],
  'valid in one only': ['valid in one only', 'nur in einem gültig', 'valide d’un seul côté', 'katahou nomi yuukou'],
  'only in {0}': ['only in {0}', 'nur in {0}', 'seulement dans {0}', '{0} nomi'],
  'only in the device': ['only in the device', 'nur im Gerät', 'seulement dans l’appareil', 'debaisu nomi'],
  'menu': ['menu', 'Menü', 'menu', 'menyu-'],
  '(in no menu)': ['(in no menu)', '(in keinem Menü)', '(dans aucun menu)', '(menyu- nasi)'],
  '{0} values differ between {1} and the device': [
    { one: '{0} value differs between {1} and the device', other: '{0} values differ between {1} and the device' },
    { one: '{0} Wert unterscheidet sich zwischen {1} und dem Gerät', other: '{0} Werte unterscheiden sich zwischen {1} und dem Gerät' },
    { one: '{0} valeur diffère entre {1} et l’appareil', other: '{0} valeurs diffèrent entre {1} et l’appareil' },
    '{1} to debaisu de {0} ken no atai ga kotonarimasu'],
  'snapshot {0}': ['snapshot {0}', 'Momentaufnahme {0}', 'instantané {0}', 'sunalltupusyoltuto {0}'],
  'device now': ['device now', 'Gerät jetzt', 'appareil maintenant', 'genzaino debaisu'],
  'left out: {0}': ['left out: {0}', 'ausgelassen: {0}', 'omis : {0}', 'taisyougai: {0}'],
  'refused: {0}': ['refused: {0}', 'abgelehnt: {0}', 'refusé : {0}', 'kyohi: {0}'],
  'the device holds {0} already: nothing to write': ['the device holds {0} already: nothing to write', 'das Gerät hält {0} schon: nichts zu schreiben', 'l’appareil contient déjà {0} : rien à écrire', 'debaisu ha sudeni {0} desu: kakikomi nasi'],
  'Write {0} values': [
    { one: 'Write {0} value', other: 'Write {0} values' },
    { one: '{0} Wert schreiben', other: '{0} Werte schreiben' },
    { one: 'Écrire {0} valeur', other: 'Écrire {0} valeurs' },
    '{0} ken no atai wo kakikomi'],
  'Cancel': ['Cancel', 'Abbrechen', 'Annuler', 'kyannseru'],
  'download cancelled: nothing was written': ['download cancelled: nothing was written', 'Laden abgebrochen: nichts wurde geschrieben', 'chargement annulé : rien n’a été écrit', 'daunnro-do tyuusi: kakikomi nasi'],
  'download {1}: {0} writes, in this order': [
    { one: 'download {1}: {0} write', other: 'download {1}: {0} writes, in this order' },
    { one: '{1} laden: {0} Schreibvorgang', other: '{1} laden: {0} Schreibvorgänge, in dieser Reihenfolge' },
    { one: 'charger {1} : {0} écriture', other: 'charger {1} : {0} écritures, dans cet ordre' },
    '{1} wo daunnro-do: {0} ken no kakikomi, kono zyunnbann'],
  'clone (leave out what identifies one device)': ['clone (leave out what identifies one device)', 'klonen (was ein Gerät kennzeichnet, auslassen)', 'cloner (omettre ce qui identifie un appareil)', 'kuro-nn (debaisu koyuuno atai ha nozoku)'],
  'writing {0}...': ['writing {0}...', 'schreibe {0}...', 'écriture de {0}...', '{0} wo kakikomityuu...'],
  'status': ['status', 'Status', 'état', 'sute-tasu'],
  'response code': ['response code', 'Antwortcode', 'code de réponse', 'outou ko-do'],
  '{0} of {1} writes acknowledged; ': [
    { one: '{0} of {1} write acknowledged; ', other: '{0} of {1} writes acknowledged; ' },
    { one: '{0} von {1} Schreibvorgang bestätigt; ', other: '{0} von {1} Schreibvorgängen bestätigt; ' },
    { one: '{0} écriture sur {1} acquittée ; ', other: '{0} écritures sur {1} acquittées ; ' },
    '{1} ken tyuu {0} ken no kakikomi kakuninn; '],
  'the device now equals the configuration': ['the device now equals the configuration', 'das Gerät gleicht jetzt der Konfiguration', 'l’appareil est maintenant identique à la configuration', 'debaisu ha settei to onazini narimasita'],
  'the device still differs in {0}': ['the device still differs in {0}', 'das Gerät weicht noch ab in {0}', 'l’appareil diffère encore en {0}', 'debaisu ha mada {0} ga kotonarimasu'],
  'user': ['user', 'Benutzer', 'utilisateur', 'yu-za-'],
  'kind': ['kind', 'Art', 'type', 'syurui'],
  'summary': ['summary', 'Zusammenfassung', 'résumé', 'gaiyou'],
  'outcome': ['outcome', 'Ergebnis', 'résultat', 'kekka'],
  '(invalid)': ['(invalid)', '(ungültig)', '(invalide)', '(mukou)'],
  '(absent)': ['(absent)', '(fehlt)', '(absent)', '(nasi)'],
  'actions': ['actions', 'Aktionen', 'actions', 'sousa'],
  // dashboard.js
  'Refresh every': ['Refresh every', 'Aktualisieren alle', 'Actualiser toutes les', 'kousinn kannkaku'],
  'Off': ['Off', 'Aus', 'Arrêt', 'ofu'],
  'Read now': ['Read now', 'Jetzt lesen', 'Lire maintenant', 'ima yomikomu'],
  'Identity': ['Identity', 'Identität', 'Identité', 'sikibetu'],
  'Measured values': ['Measured values', 'Messwerte', 'Valeurs mesurées', 'sokuteiti'],
  'Device status': ['Device status', 'Gerätestatus', "État de l'appareil", 'debaisu sute-tasu'],
  'Additional status (command 48)': ['Additional status (command 48)', 'Zusätzlicher Status (Kommando 48)', 'État supplémentaire (commande 48)', 'tuika sute-tasu (komanndo 48)'],
  'Acknowledge "configuration changed"': ['Acknowledge "configuration changed"', '„Konfiguration geändert“ quittieren', 'Acquitter « configuration modifiée »', '"settei hennkou" wo kakuninn'],
  'Product': ['Product', 'Produkt', 'Produit', 'seihinn'],
  'Device id': ['Device id', 'Geräte-ID', "Identifiant de l'appareil", 'debaisu ID'],
  'Revisions': ['Revisions', 'Revisionen', 'Révisions', 'ribizyonn'],
  'universal {0}, device {1}, description {2}': ['universal {0}, device {1}, description {2}', 'universell {0}, Gerät {1}, Beschreibung {2}', 'universelle {0}, appareil {1}, description {2}', 'yuniba-saru {0}, debaisu {1}, setumei {2}'],
  'Polling address': ['Polling address', 'Polling-Adresse', "Adresse d'interrogation", 'po-rinngu adoresu'],
  'bit {0}': ['bit {0}', 'Bit {0}', 'bit {0}', 'bitto {0}'],
  'no status bit set': ['no status bit set', 'kein Statusbit gesetzt', "aucun bit d'état", 'sute-tasu bitto nasi'],
  'nothing set': ['nothing set', 'nichts gesetzt', 'rien', 'nasi'],
  'acknowledged (command 38)': ['acknowledged (command 38)', 'quittiert (Kommando 38)', 'acquitté (commande 38)', 'kakuninnzumi (komanndo 38)'],
  'the device refused command 38 (response code {0})': ['the device refused command 38 (response code {0})', 'das Gerät lehnte Kommando 38 ab (Antwortcode {0})', "l'appareil a refusé la commande 38 (code de réponse {0})", 'debaisu ga komanndo 38 wo kyohi (outou ko-do {0})'],
  'the device cannot be read now: {0}': ['the device cannot be read now: {0}', 'das Gerät kann jetzt nicht gelesen werden: {0}', "l'appareil ne peut pas être lu maintenant : {0}", 'debaisu wo imaha yomemasenn: {0}'],
  // trend.js
  'Export PNG': ['Export PNG', 'Als PNG exportieren', 'Exporter en PNG', 'PNG syuturyoku'],
  'no samples while the device is busy: {0}': ['no samples while the device is busy: {0}', 'keine Messpunkte, solange das Gerät belegt ist: {0}', "pas d'échantillons tant que l'appareil est occupé : {0}", 'debaisu siyoutyuu no tame sannpuru nasi: {0}'],
  'no samples: {0}': ['no samples: {0}', 'keine Messpunkte: {0}', "pas d'échantillons : {0}", 'sannpuru nasi: {0}'],
  'seconds ago': ['seconds ago', 'Sekunden zuvor', 'secondes avant', 'byou mae'],
};

let current = 'en';

export function language() { return current; }

// The language chosen before (kept in this browser), else "en".
export function storedLanguage() {
  try {
    const stored = localStorage.getItem(kStored);
    if (kLanguages.includes(stored)) return stored;
  } catch (e) {
    // storage turned off: the page starts in English
  }
  return 'en';
}

export function setLanguage(lang) {
  if (!kLanguages.includes(lang)) throw new Error(`unknown language '${lang}'`);
  current = lang;
  try { localStorage.setItem(kStored, lang); } catch (e) { /* not kept */ }
  document.documentElement.lang = lang === 'kt' ? 'ja-Latn' : lang;
  translatePage();
}

// The page's text `key` in the chosen language, {0} ... filled from `args`.
export function t(key, ...args) {
  const entry = texts[key];
  let text = entry ? entry[kLanguages.indexOf(current)] : key;
  if (typeof text === 'object') {
    const form = new Intl.PluralRules(current).select(Number(args[0]));
    text = text[form] ?? text.other;
  }
  return text.replace(/\{(\d+)\}/g, (_, i) => String(args[Number(i)] ?? ''));
}

// Every element of the page's own markup that carries a text to translate:
// data-t (its text), data-t-title, data-t-placeholder and data-t-label (its
// accessible name).
export function translatePage(root = document) {
  for (const e of root.querySelectorAll('[data-t]')) e.textContent = t(e.dataset.t);
  for (const e of root.querySelectorAll('[data-t-title]')) e.title = t(e.dataset.tTitle);
  for (const e of root.querySelectorAll('[data-t-placeholder]')) e.placeholder = t(e.dataset.tPlaceholder);
  for (const e of root.querySelectorAll('[data-t-label]')) e.setAttribute('aria-label', t(e.dataset.tLabel));
}

// For the tests: every key has a text in every language, with the same
// placeholders.
export function missingTexts() {
  const missing = [];
  const holes = (s) => (typeof s === 'object' ? Object.values(s).join(' ') : s).match(/\{\d+\}/g)?.sort().filter((v, i, a) => a.indexOf(v) === i).join() ?? '';
  for (const [key, entry] of Object.entries(texts)) {
    if (!Array.isArray(entry) || entry.length !== kLanguages.length) missing.push(`${key}: not in all languages`);
    else entry.forEach((text, i) => {
      if (!text || holes(text) !== holes(entry[0])) missing.push(`${key}: ${kLanguages[i]}`);
    });
  }
  return missing;
}
