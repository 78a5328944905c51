// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Discrete graphics behind one or two bridges below its root port.
 *
 * PB2_ is renamed to the root port's own name. XPR0/XPR2/XPR3/XS0W become the
 * root port's _PR0/_PR2/_PR3/_S0W when the board supports D3cold for the slot.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFDG2", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)

    Scope (\_SB.PCI0.PB2_)
    {
        PowerResource (DBPW, 0x00, 0x0000)
        {
            Name (DBON, One)
            Method (_STA, 0, NotSerialized)
            {
                Return (DBON)
            }

            Method (_ON, 0, NotSerialized)
            {
                Store (One, DBON)
            }

            Method (_OFF, 0, NotSerialized)
            {
                Store (Zero, DBON)
            }
        }

        Name (XPR0, Package (0x01) { DBPW })
        Name (XPR2, Package (0x01) { DBPW })
        Name (XPR3, Package (0x01) { DBPW })
        Name (XS0W, 0x04)

        // The upstream port of the switch in front of the GPU.
        Device (DBUP)
        {
            Name (_ADR, Zero)
            Method (DBPQ, 1, NotSerialized)
            {
                If (LEqual (Arg0, Zero))
                {
                    Return (^^XPR0)
                }

                If (LEqual (Arg0, 0x02))
                {
                    Return (^^XPR2)
                }

                If (LEqual (Arg0, 0x03))
                {
                    Return (^^XPR3)
                }

                Return (^^XS0W)
            }
        }

        Method (DBNT, 1, NotSerialized)
        {
            Notify (\_SB.PCI0.PB2_, Arg0)
        }
    }
}
