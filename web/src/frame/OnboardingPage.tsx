/** Five onboarding steps: welcome, language, appearance, autonomy and a summary. */
import { useState } from "react";
import { setCurrentLanguage } from "../ui/language";
import { updateSettings } from "../data/settings";
import { store } from "../shell/ipc";
import { BrandMark, Icon } from "../ui/Icon";
import { AUTONOMY_MODE_LABELS, ONBOARDING_TEXTS, THEME_LABELS, WELCOME_POINTS, type OnboardingLanguage } from "./onboarding-texts";
import { AUTH_FILE, type SignedInUser } from "./session";
import { applyTheme, getStoredTheme, type ThemeChoice } from "./theme";

export const ONBOARDING_STEP_COUNT = 5;

type AutonomyChoice = "full" | "semi" | "manual";

export function initialOnboardingLanguage(): OnboardingLanguage {
  try {
    return localStorage.getItem("varnok_language") === "en" ? "en" : "hu";
  } catch {
    return "hu";
  }
}

export async function saveOnboardingChoices(choices: { autonomyMode: AutonomyChoice; theme: ThemeChoice; language: OnboardingLanguage }): Promise<void> {
  applyTheme(choices.theme);
  setCurrentLanguage(choices.language);
  try {
    localStorage.setItem("onboarding_complete", "true");
    localStorage.setItem("autonomy_mode", choices.autonomyMode);
  } catch {
    // the settings file and row still carry the choices
  }
  try {
    const s = await store.load(AUTH_FILE);
    await s.set("onboarding_complete", true);
    await s.set("autonomy_mode", choices.autonomyMode);
    await s.set("theme", choices.theme);
    await s.set("language", choices.language);
    await s.save();
  } catch {
    // local storage already has the flag
  }
  try {
    await updateSettings({ autonomy_mode: choices.autonomyMode, theme: choices.theme, language: choices.language });
  } catch (error) {
    console.warn("Failed to persist onboarding settings.", error);
  }
}

export function ChoiceCard(props: { selected: boolean; icon: string; title: string; desc: string; badge?: string; onClick: () => void }) {
  return (
    <button type="button" className={`choice-card${props.selected ? " selected" : ""}`} aria-pressed={props.selected} onClick={props.onClick}>
      <span className="tile">
        <Icon name={props.icon} size={17} />
      </span>
      <span className="text">
        <span className="title">
          {props.title}
          {props.badge && <span className="badge">{props.badge}</span>}
        </span>
        <span className="desc">{props.desc}</span>
      </span>
      <span className="marker" />
    </button>
  );
}

function StepHeading({ title, body }: { title: string; body: string }) {
  return (
    <div className="step-heading">
      <h2>{title}</h2>
      <p>{body}</p>
    </div>
  );
}

function OnboardingStepper({ step, onGo }: { step: number; onGo: (n: number) => void }) {
  const items = [];
  for (let n = 1; n <= ONBOARDING_STEP_COUNT; n++) {
    if (n > 1) items.push(<span key={`l${n}`} className={`line${n - 1 < step ? " done" : ""}`} />);
    const state = n < step ? "done" : n === step ? "current" : "";
    items.push(
      <button key={n} type="button" className={state} aria-label={`Step ${n}`} disabled={n > step} onClick={() => onGo(n)}>
        {n < step ? <Icon name="check" size={13} /> : n}
      </button>,
    );
  }
  return <div className="stepper">{items}</div>;
}

export function OnboardingPage({ user, onComplete }: { user: SignedInUser; onComplete: () => void }) {
  const [step, setStep] = useState(1);
  const [language, setLanguage] = useState<OnboardingLanguage>(initialOnboardingLanguage);
  const [theme, setTheme] = useState<ThemeChoice>(getStoredTheme);
  const [autonomy, setAutonomy] = useState<AutonomyChoice>("semi");
  const [saving, setSaving] = useState(false);
  const t = ONBOARDING_TEXTS[language];

  const finish = async () => {
    if (saving) return;
    setSaving(true);
    await saveOnboardingChoices({ autonomyMode: autonomy, theme, language });
    onComplete();
  };

  let panel;
  if (step === 1) {
    panel = (
      <>
        <StepHeading title={t.welcomeTitle} body={t.welcomeBody} />
        <ol className="welcome-points">
          {WELCOME_POINTS[language].map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ol>
      </>
    );
  } else if (step === 2) {
    panel = (
      <>
        <StepHeading title={t.languageTitle} body={t.languageBody} />
        <div className="choice-list">
          <ChoiceCard selected={language === "hu"} icon="globe" title={t.magyar} desc={t.magyarDesc} onClick={() => setLanguage("hu")} />
          <ChoiceCard selected={language === "en"} icon="globe" title={t.english} desc={t.englishDesc} onClick={() => setLanguage("en")} />
        </div>
      </>
    );
  } else if (step === 3) {
    const pick = (choice: ThemeChoice) => {
      setTheme(choice);
      applyTheme(choice);
    };
    panel = (
      <>
        <StepHeading title={t.themeTitle} body={t.themeBody} />
        <div className="choice-list">
          <ChoiceCard selected={theme === "dark"} icon="eye" title={THEME_LABELS.dark[language]} desc={t.darkDesc} onClick={() => pick("dark")} />
          <ChoiceCard selected={theme === "system"} icon="monitor" title={THEME_LABELS.system[language]} desc={t.systemDesc} onClick={() => pick("system")} />
          <ChoiceCard selected={theme === "light"} icon="sparkle" title={THEME_LABELS.light[language]} desc={t.lightDesc} onClick={() => pick("light")} />
        </div>
      </>
    );
  } else if (step === 4) {
    panel = (
      <>
        <StepHeading title={t.autonomyTitle} body={t.autonomyBody} />
        <div className="choice-list">
          <ChoiceCard selected={autonomy === "full"} icon="zap" title={AUTONOMY_MODE_LABELS.full[language]} desc={t.fullDesc} onClick={() => setAutonomy("full")} />
          <ChoiceCard selected={autonomy === "semi"} icon="shield" title={AUTONOMY_MODE_LABELS.semi[language]} desc={t.semiDesc} badge={t.recommended} onClick={() => setAutonomy("semi")} />
          <ChoiceCard selected={autonomy === "manual"} icon="lock" title={AUTONOMY_MODE_LABELS.manual[language]} desc={t.manualDesc} onClick={() => setAutonomy("manual")} />
        </div>
      </>
    );
  } else {
    panel = (
      <>
        <StepHeading title={`${t.readyTitle}, ${user.email.split("@")[0]}`} body={t.readyBody} />
        <div>
          <div className="summary-row">
            <span>{t.summaryLanguage}</span>
            <span>{language === "hu" ? t.magyar : t.english}</span>
          </div>
          <div className="summary-row">
            <span>{t.summaryTheme}</span>
            <span>{THEME_LABELS[theme][language]}</span>
          </div>
          <div className="summary-row">
            <span>{t.summaryAutonomy}</span>
            <span>{AUTONOMY_MODE_LABELS[autonomy][language]}</span>
          </div>
          <div className="summary-row">
            <span>{t.summaryAccount}</span>
            <span>{user.email}</span>
          </div>
        </div>
      </>
    );
  }

  return (
    <div className="onboarding">
      <div className="onboarding-col">
        <div className="onboarding-brand">
          <BrandMark size={25} radius={8} glow />
          <span>{t.logo}</span>
        </div>
        <OnboardingStepper step={step} onGo={setStep} />
        <section>{panel}</section>
        <div className="onboarding-footer">
          <button type="button" className="ghost-button" disabled={step === 1 || saving} onClick={() => setStep((s) => Math.max(1, s - 1))}>
            <Icon name="arrowLeft" size={15} />
            {t.back}
          </button>
          <span className="count">
            {t.stepLabel} {step}/{ONBOARDING_STEP_COUNT}
          </span>
          {step < ONBOARDING_STEP_COUNT ? (
            <button type="button" className="primary-button" onClick={() => setStep((s) => s + 1)}>
              {t.continue}
              <Icon name="arrowRight" size={15} />
            </button>
          ) : (
            <button type="button" className="primary-button" disabled={saving} onClick={() => void finish()}>
              {saving ? t.saving : t.finish}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
