// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Integrated graphics behind its own root port, discrete graphics present.
 *
 * XTRM becomes ATRM as in the other integrated tables; PB2_ is renamed to the
 * discrete root port's name and PBC_ to the integrated root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFIG2", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)
    External (\_SB.PCI0.PBC_, DeviceObj)
    External (\_SB.DFRM, MethodObj, BuffObj, {IntObj, IntObj})

    Scope (\_SB.PCI0.PB2_)
    {
        Device (DGF2)
        {
            Name (_ADR, Zero)
            Method (XTRM, 2, Serialized)
            {
                Return (\_SB.DFRM (Arg0, Arg1))
            }
        }
    }

    Scope (\_SB.PCI0.PBC_)
    {
        Device (IGF2)
        {
            Name (_ADR, Zero)
            Method (HGR2, 0, NotSerialized)
            {
                Return (\_SB.PCI0.PB2_.DGF2.XTRM (Zero, 0x1000))
            }
        }

        Method (IGN2, 1, NotSerialized)
        {
            Notify (\_SB.PCI0.PBC_, Arg0)
        }
    }
}
