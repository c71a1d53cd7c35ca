/** Texts of the settings page that describe how the approval policy behaves; kept next to each other so they stay true together. */
export const AUTONOMY_SUBTEXT =
  "Manual: asks before every action · Semi-automatic: asks before sends, sign-ins and credential use, shell commands, code runs and destructive steps; file and remote writes run unasked unless marked critical · Full autonomous: asks only before destructive steps, code runs and package installs";

export const EXTERNAL_WRITES_SUBTEXT =
  "Semi asks before sends and sign-ins, and before remote writes marked critical; full acts silently except destructive actions";

export const TOOL_SAFETY_SUBTEXT = "Varnok acts only through its registered tools; mouse, cursor and visual actions are refused";

export const SANDBOX_NOTE = "Sandbox profiles are reference descriptions of access levels. They are not applied: what asks first is decided by the autonomy mode under Assistant.";
