import { useId } from "preact/hooks";
import { flagKind } from "./servers";
import { cls } from "./classes";

const W = 24;
const H = 16;
const THIRD = H / 3;

function bands(kind: ReturnType<typeof flagKind>) {
  switch (kind) {
    case "ru":
      return (
        <>
          <rect width={W} height={H} fill="#FFFFFF" />
          <rect y={THIRD} width={W} height={THIRD} fill="#0039A6" />
          <rect y={2 * THIRD} width={W} height={THIRD} fill="#D52B1E" />
        </>
      );
    case "nl":
      return (
        <>
          <rect width={W} height={H} fill="#FFFFFF" />
          <rect width={W} height={THIRD} fill="#AE1C28" />
          <rect y={2 * THIRD} width={W} height={THIRD} fill="#21468B" />
        </>
      );
    case "fi":
      return (
        <>
          <rect width={W} height={H} fill="#FFFFFF" />
          <rect x={6} width={3.5} height={H} fill="#003580" />
          <rect y={6.25} width={W} height={3.5} fill="#003580" />
        </>
      );
    case "de":
      return (
        <>
          <rect width={W} height={H} fill="#FFCE00" />
          <rect width={W} height={2 * THIRD} fill="#DD0000" />
          <rect width={W} height={THIRD} fill="#000000" />
        </>
      );
    default:
      return (
        <>
          <rect width={W} height={H} fill="#243041" />
          <circle cx={W / 2} cy={H / 2} r={4} fill="#5ec7ff" />
        </>
      );
  }
}

export function FlagIcon({ code, small = false }: { code: string; small?: boolean }) {
  const clip = `flag-clip-${useId()}`;
  const kind = flagKind(code);
  return (
    <svg
      class={cls("flag-icon-svg", small && "flag-icon-svg--small")}
      data-flag={kind}
      viewBox={`0 0 ${W} ${H}`}
      aria-hidden="true"
      focusable="false"
    >
      <clipPath id={clip}>
        <rect width={W} height={H} rx={3} ry={3} />
      </clipPath>
      <g clip-path={`url(#${clip})`}>{bands(kind)}</g>
    </svg>
  );
}
