/** The faces the sign-in screen is set in, asked for while the stored session is checked: laid out once they
 * are in, its title is not first drawn in the fallback face and swapped a moment later. */
export const FIRST_SCREEN_FONTS = ['700 26px "Space Grotesk Variable"', '400 14px "Geist Variable"'] as const;

export function loadFirstScreenFonts(fonts: Pick<FontFaceSet, "load"> | undefined = globalThis.document?.fonts): void {
  if (!fonts) return;
  for (const font of FIRST_SCREEN_FONTS) fonts.load(font).catch(() => undefined);
}
