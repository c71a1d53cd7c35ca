import { pathIconFill, providerIconData } from "./icons";

export interface ProviderIconProps {
  providerId: string;
  size?: number;
  radius?: number;
}

function currentTheme(): "light" | "dark" {
  if (typeof document === "undefined") return "dark";
  return document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}

/** A square tile with the provider's brand mark; its tooltip is the mark's title. */
export function ProviderIcon({ providerId, size = 38, radius = 10 }: ProviderIconProps) {
  const icon = providerIconData(providerId);
  const tile = { width: size, height: size, borderRadius: radius, display: "inline-flex", alignItems: "center", justifyContent: "center", flex: "none" } as const;
  if (icon.kind === "monogram") {
    return (
      <span
        className="provider-icon provider-icon--monogram"
        title={icon.title}
        data-provider={providerId}
        style={{ ...tile, background: `#${icon.hex}`, color: "#ffffff", fontWeight: 700, fontSize: Math.round(size * 0.42), lineHeight: 1 }}
      >
        {icon.letters}
      </span>
    );
  }
  const mark = Math.round(size * 0.56);
  return (
    <span
      className="provider-icon provider-icon--path"
      title={icon.title}
      data-provider={providerId}
      style={{ ...tile, boxSizing: "border-box", border: "1px solid var(--border, rgba(127,127,127,0.25))", background: "rgba(127,127,127,0.08)" }}
    >
      <svg width={mark} height={mark} viewBox="0 0 24 24" role="img" aria-label={icon.title}>
        <path d={icon.path} fill={pathIconFill(icon.hex, currentTheme())} />
      </svg>
    </span>
  );
}
