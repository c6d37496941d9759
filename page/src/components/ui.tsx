// The page's components: one look per kind, drawn by the classes of styles.css.

import { type ButtonHTMLAttributes, type ReactNode, type SyntheticEvent, useRef } from "react";
import * as SelectPrimitive from "@radix-ui/react-select";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { Check, ChevronDown } from "lucide-react";
import type { BadgeVariant } from "../logic";

type ButtonVariant = "default" | "outline" | "ghost" | "destructive";
type ButtonSize = "sm" | "default" | "lg" | "icon";

export function Button({
  variant = "default",
  size = "default",
  className = "",
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: ButtonSize }) {
  return <button type="button" className={`btn btn-${variant} btn-size-${size} ${className}`} {...props} />;
}

export function Card({ icon, title, aside, children }: { icon: ReactNode; title: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <section className="card">
      <div className="card-header">
        <div className="card-title-row">
          <span className="card-icon">{icon}</span>
          <h2 className="card-title">{title}</h2>
          {aside}
        </div>
      </div>
      <div className="card-content">{children}</div>
    </section>
  );
}

export function Badge({ variant = "neutral", children }: { variant?: BadgeVariant; children: ReactNode }) {
  return <span className={`badge badge-${variant}`}>{children}</span>;
}

export function Separator({ vertical = false }: { vertical?: boolean }) {
  return <div role="separator" aria-orientation={vertical ? "vertical" : "horizontal"} className={vertical ? "separator separator-v" : "separator"} />;
}

export function Switch({ checked, onChange, label, disabled }: { checked: boolean; onChange: (on: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <SwitchPrimitive.Root className="switch" checked={checked} onCheckedChange={onChange} aria-label={label} disabled={disabled}>
      <SwitchPrimitive.Thumb className="switch-thumb" />
    </SwitchPrimitive.Root>
  );
}

// Whether the last input was a pointer press rather than a key. A select list gives the focus
// back to its trigger when it closes, and a web view may count that focus as keyboard focus even
// after a choice by mouse; the trigger is then marked so that it shows its ring only.
let pointerInput = false;
if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", () => (pointerInput = true), true);
  window.addEventListener("keydown", () => (pointerInput = false), true);
}
const POINTER_FOCUS = "data-pointer-focus";
const unmark = (event: SyntheticEvent<HTMLElement>) => event.currentTarget.removeAttribute(POINTER_FOCUS);

interface SelectGroupData {
  title?: string;
  items: { value: string; text: string; disabled?: boolean }[];
}

export function Select({
  value,
  onChange,
  groups,
  placeholder,
  label,
  className = "",
}: {
  value: string;
  onChange: (value: string) => void;
  groups: SelectGroupData[];
  placeholder?: string;
  label: string;
  className?: string;
}) {
  const trigger = useRef<HTMLButtonElement>(null);
  return (
    <SelectPrimitive.Root value={value} onValueChange={onChange}>
      <SelectPrimitive.Trigger
        ref={trigger}
        className={`select-trigger ${className}`}
        aria-label={label}
        onBlur={unmark}
        onKeyDown={unmark}
      >
        <span className="select-value">
          <SelectPrimitive.Value placeholder={placeholder} />
        </span>
        <SelectPrimitive.Icon asChild>
          <ChevronDown size={14} className="select-chevron" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          className="select-content"
          position="popper"
          sideOffset={3.5}
          onCloseAutoFocus={() => trigger.current?.toggleAttribute(POINTER_FOCUS, pointerInput)}
        >
          <SelectPrimitive.Viewport className="select-viewport">
            {groups.map((g, i) => (
              <SelectPrimitive.Group key={g.title ?? i}>
                {g.title !== undefined && <SelectPrimitive.Label className="select-label">{g.title}</SelectPrimitive.Label>}
                {g.items.map((item, j) => (
                  <SelectPrimitive.Item key={`${j}:${item.value}`} value={item.value} disabled={item.disabled} className="select-item">
                    <span className="select-indicator">
                      <SelectPrimitive.ItemIndicator>
                        <Check size={14} />
                      </SelectPrimitive.ItemIndicator>
                    </span>
                    <SelectPrimitive.ItemText>{item.text}</SelectPrimitive.ItemText>
                  </SelectPrimitive.Item>
                ))}
              </SelectPrimitive.Group>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
