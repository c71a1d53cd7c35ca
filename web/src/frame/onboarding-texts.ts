/** The onboarding page's texts in Hungarian and English. */

export type OnboardingLanguage = "hu" | "en";


const hu = {
  logo: "Varnok",
  back: "Vissza",
  continue: "Tovább",
  finish: "Varnok indítása",
  saving: "Indítás...",
  recommended: "Ajánlott",
  stepLabel: "Lépés",
  welcomeTitle: "Állítsuk be Varnokot",
  welcomeBody: "Pár valódi alapbeállítás, hogy az első beszélgetés már kényelmesen induljon.",
  languageTitle: "Milyen nyelven induljon?",
  languageBody: "Ezt most elmentjük preferenciaként. A teljes alkalmazás fordítása később bővíthető erre.",
  magyar: "Magyar",
  english: "English",
  magyarDesc: "Magyar onboarding és magyar alapértelmezett preferencia.",
  englishDesc: "English onboarding and saved language preference.",
  themeTitle: "Válassz megjelenést",
  themeBody: "A téma azonnal átvált, és később bármikor módosítható.",
  darkDesc: "Nyugodt, fókuszált sötét felület.",
  systemDesc: "Kövesse az operációs rendszer beállítását.",
  lightDesc: "Világos felület nappali munkához.",
  autonomyTitle: "Mennyit döntsön Varnok?",
  autonomyBody: "A biztonsági mód határozza meg, mikor kér jóváhagyást.",
  fullDesc: "A helyi és külső műveleteket automatikusan futtatja; csak törlő lépések, kódfuttatás és csomagtelepítés előtt kérdez.",
  semiDesc: "A fájl- és távoli írások automatikusan futnak, hacsak nem kritikusak; küldés, bejelentkezés, parancs- és kódfuttatás, valamint törlő lépések előtt kérdez.",
  manualDesc: "Minden eszközhasználat előtt jóváhagyást kér.",
  readyTitle: "Készen állunk",
  readyBody: "Ezekkel a beállításokkal indul Varnok. Mindent módosíthatsz később a Settingsben.",
  summaryLanguage: "Nyelv",
  summaryTheme: "Megjelenés",
  summaryAutonomy: "Működési mód",
  summaryAccount: "Fiók",
};

const en: typeof hu = {
  logo: "Varnok",
  back: "Back",
  continue: "Continue",
  finish: "Start Varnok",
  saving: "Starting...",
  recommended: "Recommended",
  stepLabel: "Step",
  welcomeTitle: "Set up Varnok",
  welcomeBody: "A few real preferences so the first conversation starts comfortably.",
  languageTitle: "Which language should Varnok start with?",
  languageBody: "This is saved as a preference now. Full-app localization can build on it later.",
  magyar: "Magyar",
  english: "English",
  magyarDesc: "Hungarian onboarding and saved language preference.",
  englishDesc: "English onboarding and saved language preference.",
  themeTitle: "Choose appearance",
  themeBody: "The theme changes immediately and can be changed later.",
  darkDesc: "A calm, focused dark interface.",
  systemDesc: "Follow your operating system setting.",
  lightDesc: "A bright interface for daytime work.",
  autonomyTitle: "How much should Varnok decide?",
  autonomyBody: "The safety mode controls when Varnok asks for approval.",
  fullDesc: "Runs local and external actions automatically; asks only before destructive steps, code runs and package installs.",
  semiDesc: "File and remote writes run automatically unless marked critical; sends, sign-ins, shell commands, code runs and destructive steps ask first.",
  manualDesc: "Asks before every tool call.",
  readyTitle: "Ready to go",
  readyBody: "Varnok will start with these settings. You can change them later in Settings.",
  summaryLanguage: "Language",
  summaryTheme: "Appearance",
  summaryAutonomy: "Operating mode",
  summaryAccount: "Account",
};

export const ONBOARDING_TEXTS: Record<OnboardingLanguage, typeof hu> = { hu, en };

export const WELCOME_POINTS: Record<OnboardingLanguage, readonly string[]> = {
  hu: [
    "Nyelv és megjelenés kiválasztása.",
    "Biztonságos működési mód beállítása.",
    "A kapcsolatok később, a Settings / Connections alatt állíthatók be.",
  ],
  en: ["Choose language and appearance.", "Set a safe operating mode.", "Connections stay in Settings / Connections where real account state exists."],
};

export const AUTONOMY_MODE_LABELS: Record<"full" | "semi" | "manual", Record<OnboardingLanguage, string>> = {
  full: { hu: "Teljes autonómia", en: "Full autonomous" },
  semi: { hu: "Félautomata", en: "Semi-automatic" },
  manual: { hu: "Manuális", en: "Manual" },
};

export const THEME_LABELS: Record<"dark" | "system" | "light", Record<OnboardingLanguage, string>> = {
  dark: { hu: "Sötét", en: "Dark" },
  system: { hu: "Rendszer", en: "System" },
  light: { hu: "Világos", en: "Light" },
};

