// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Discrete graphics directly below its root port (no bridge in between).
 *
 * PB2_ is renamed to the root port's own name. XPR0/XPR2/XPR3/XS0W become the
 * root port's _PR0/_PR2/_PR3/_S0W when the board supports D3cold for the slot;
 * until then they are ordinary objects the OS does not evaluate.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFDG1", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)

    Scope (\_SB.PCI0.PB2_)
    {
        PowerResource (DGPW, 0x00, 0x0000)
        {
            Name (DGON, One)
            Method (_STA, 0, NotSerialized)
            {
                Return (DGON)
            }

            Method (_ON, 0, NotSerialized)
            {
                Store (One, DGON)
            }

            Method (_OFF, 0, NotSerialized)
            {
                Store (Zero, DGON)
            }
        }

        Name (XPR0, Package (0x01) { DGPW })
        Name (XPR2, Package (0x01) { DGPW })
        Name (XPR3, Package (0x01) { DGPW })
        Name (XS0W, 0x04)

        // Power resources for a device state, for the platform's own power code.
        Method (DGPQ, 1, NotSerialized)
        {
            If (LEqual (Arg0, Zero))
            {
                Return (XPR0)
            }

            If (LEqual (Arg0, 0x02))
            {
                Return (XPR2)
            }

            If (LEqual (Arg0, 0x03))
            {
                Return (XPR3)
            }

            Return (XS0W)
        }

        Method (DGNT, 1, NotSerialized)
        {
            Notify (\_SB.PCI0.PB2_, Arg0)
        }
    }
}
